// Writing one of the program's own RCDATA resources out to a file (the
// launcher's carried programs, the main program's carried installers).
#pragma once

#include <string>

namespace quorvex {

#if defined(_WIN32)
// Sets the file's attributes to normal and creates it anew with all of the
// resource's bytes. 1 written; 0 when the resource is missing or the file
// cannot be created or written whole (a partial file is removed).
int WriteResourceToFile(int resourceId, const std::u16string& path);
#endif

}  // namespace quorvex
