#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "base/win32.h"
#include "main/dispatch.h"
#include "main/windows_argument_rule.h"

// Arguments arrive as UTF-16 and are handed on as UTF-8, a folder's trailing backslash given back where the
// command line's quoting took it. The standard streams are binary so that every text keeps its exact bytes,
// single "\n" line breaks included.
int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    try {
        std::vector<std::string> args;
        for (int index = 1; index < argc; ++index) {
            args.push_back(kelvora::toUTF8(argv[index]));
        }
        kelvora::mendFolderArguments(args);
        return kelvora::run(args);
    } catch (const std::bad_alloc&) {
        return kelvora::reportOutOfMemory();
    }
}
