// The command line of the station's programs that take options by rule:
// "--name" flags, "--name VALUE" options, "--" before file names, and
// every other argument a file name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovrank {

template <typename Options>
struct OptionRule {
  std::string_view name;
  bool Options::*flag;  // set by the option alone; or
  // takes its value: "" when sound, else what is wrong with it
  std::string (*apply)(Options&, const std::string& value);
};

// Fills `options` from `args` by `rules`, file names into `files`. "" when
// they read, else the fault ("unknown option ...", "--x needs a value",
// "--x " and what apply said).
template <typename Options, std::size_t N>
std::string apply_option_rules(const std::vector<std::string>& args,
                               const OptionRule<Options> (&rules)[N], Options& options,
                               std::vector<std::string> Options::*files) {
  bool only_files = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (only_files || arg.empty() || arg[0] != '-') {
      (options.*files).push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_files = true;
      continue;
    }
    const OptionRule<Options>* rule = nullptr;
    for (const OptionRule<Options>& candidate : rules) {
      if (candidate.name != arg) continue;
      rule = &candidate;
      break;
    }
    if (rule == nullptr) return "unknown option \"" + arg + "\"";
    if (rule->flag != nullptr) {
      options.*rule->flag = true;
      continue;
    }
    if (i + 1 == args.size()) return arg + " needs a value";
    const std::string fault = rule->apply(options, args[++i]);
    if (!fault.empty()) return arg + " " + fault;
  }
  return {};
}

}  // namespace tovrank
