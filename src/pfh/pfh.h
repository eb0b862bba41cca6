// The PACSAT file header: item table, record and writer.
#pragma once

namespace tovrank {

struct PfhHeader {};

}  // namespace tovrank
