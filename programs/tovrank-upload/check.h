// tovrank-upload --check: whether the station can upload now, one line per
// check as tovrank-batch --check writes them ("ok|warning|error NAME:
// TEXT"), or one JSON object.
#pragma once

#include "tovrank-upload/upload.h"

namespace tovrank::upload {

// Prints the checks; the exit code: 0 all ok, 1 a warning, 2 an error.
int run_check(Uploader& up);

}  // namespace tovrank::upload
