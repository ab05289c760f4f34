// The installation root at program start: every program that names files by
// DOS paths ("\SITE\users.txt", "C:\ALDERPRINTERS.DAT") needs it, and a
// program that starts without one must say so at once instead of failing
// later, request by request.
#pragma once

#include <string>

namespace pb {

// Takes the root from `option` (a --root value; null or empty when not
// given), else from PARBOOK_ROOT. The root must be an existing folder; it
// is made absolute and put into PARBOOK_ROOT, so the path layer and every
// program this one starts (whatever its current directory) see the same
// folder. Returns the absolute root, or "" after writing one line to
// stderr that names the program and the setting to give.
std::string require_install_root(const char* program, const char* option);

}  // namespace pb
