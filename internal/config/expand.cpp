/*
 * Copies text in one left-to-right pass, swapping known ${NAME} references for their values and
 * carrying the untouched runs between them over in bulk. The unlimited variant runs the same pass.
 */
#include "internal/config/expand.h"

#include "internal/platform/text/text.h"

namespace verdanth::config {

using platform::isNameChar;
using platform::isNameStart;

bool expandInto(std::string_view text, std::string& out, std::size_t limit, const VariableLookup& lookup) {
  std::size_t i = 0;  // start of the text not yet copied
  std::size_t from = 0;
  while (true) {
    std::size_t dollar = text.find("${", from);
    if (dollar == std::string_view::npos) break;
    std::size_t nameBegin = dollar + 2;
    std::size_t end = nameBegin;
    if (end < text.size() && isNameStart(text[end])) {
      ++end;
      while (end < text.size() && isNameChar(text[end])) ++end;
    }
    if (end == nameBegin || end >= text.size() || text[end] != '}') {
      // In "${${A}}" the first "${" fails at offset 2, and resuming the search at 1 still finds
      // the reference to A.
      from = dollar + 1;  // not a reference; a later "${" may still start one
      continue;
    }
    std::string name(text.substr(nameBegin, end - nameBegin));
    // An unknown name leaves i alone, so the reference goes out as written with the next run
    // copied.
    if (std::optional<std::string> value = lookup(name.c_str())) {
      std::string_view v(*value);
      std::size_t before = dollar - i;
      // Checked before either append; on false, out keeps the pieces appended earlier.
      if (out.size() + before + v.size() > limit) return false;
      out.append(text.substr(i, before));
      out.append(v);
      i = end + 1;
    }
    from = end + 1;
  }
  if (out.size() + (text.size() - i) > limit) return false;
  out.append(text.substr(i));
  return true;
}

std::string expandEnvVars(std::string_view text, const VariableLookup& lookup) {
  std::string out;
  out.reserve(text.size());
  expandInto(text, out, std::string::npos, lookup);
  return out;
}

}  // namespace verdanth::config
