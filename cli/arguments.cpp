/*
 * Sorts a flat argument list into positionals, valued options and flags in one left-to-right pass,
 * checked against the caller's OptionSpec. The first problem ends the pass and returns a
 * UsageError in place of what was gathered; the accessors then look values up by full name, dashes
 * included.
 */
#include "cli/arguments.hpp"

#include "cli/suggestion.hpp"

namespace lateryn::cli {

std::optional<std::string> ParsedArguments::value(const std::string& name) const {
  const auto it = values.find(name);
  if (it == values.end() || it->second.empty()) return std::nullopt;
  // The last one wins, as with most tools; an empty value is still a value.
  return it->second.back();
}

const std::vector<std::string>& ParsedArguments::all(const std::string& name) const {
  // An absent option needs something to refer to; otherwise the reference points into this object
  // and must not outlive it.
  static const std::vector<std::string> kNone;
  const auto it = values.find(name);
  return it == values.end() ? kNone : it->second;
}

std::variant<ParsedArguments, UsageError> parse_arguments(const std::vector<std::string>& args,
                                                          const OptionSpec& spec) {
  ParsedArguments parsed;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-' || arg == "-") {
      parsed.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    // Only the first '=' splits: "--out=a=b" gives "--out" and "a=b".
    const std::string name = arg.substr(0, equals);
    if (spec.with_value.count(name)) {
      if (equals != std::string::npos) {
        parsed.values[name].push_back(arg.substr(equals + 1));
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, so "--out --force" stores "--force"
        // as the path.
        parsed.values[name].push_back(args[++i]);
      } else {
        return UsageError{"option " + name + " needs a value"};
      }
    } else if (spec.flags.count(name) && equals == std::string::npos) {
      // "--json=1" does not get here: a flag with a value is reported as unknown.
      parsed.flags.insert(name);
    } else {
      std::vector<std::string> known(spec.with_value.begin(), spec.with_value.end());
      known.insert(known.end(), spec.flags.begin(), spec.flags.end());
      known.push_back("--help");
      std::string message = "unknown option " + arg;
      if (const auto near = closest_name(name, known)) message += "; did you mean " + *near + "?";
      return UsageError{message};
    }
  }
  return parsed;
}

}  // namespace lateryn::cli
