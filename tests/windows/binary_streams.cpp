// Linked into test tools that print through the C streams: binary standard streams, as the
// program itself sets them, so that a line ends with "\n" alone.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

const int g_binaryStreams = [] {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return 0;
}();

}  // namespace
