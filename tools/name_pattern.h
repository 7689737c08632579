// The patterns of --include, --exclude and --exclude-dir, matched against
// one file's or directory's name the way a shell matches a glob. The same
// code serves every platform, so a pattern means the same on each.
#pragma once

#include <string_view>

namespace quillmark::tool {

// Whether `name` matches `pattern`:
//  - "*" matches any run of characters, none included;
//  - "?" matches one character;
//  - "[...]" matches one character of a set: single characters and ranges
//    ("[a-z0-9_]"), none of them after a leading "!" or "^"; a "]" right
//    after the opening (or the negation) belongs to the set; a "[" that is
//    never closed stands for itself;
//  - "\" takes the character after it as it is ("\*" matches a "*");
//  - any other character matches itself.
// A character is a well-formed UTF-8 sequence, else one byte, so "?"
// matches "é" whole. A leading dot is not special. With `foldCase` ASCII
// letters match in either case, as names do on Windows.
bool NameMatches(std::string_view pattern, std::string_view name, bool foldCase);

}  // namespace quillmark::tool
