// The messages between an External DLL data source and its host process
// (app/ExternalDllHost.cpp), the program that loads the target library and
// makes every call into it, so that a library that faults or never returns
// costs that process and not the server.
//
// The two ends speak over a socket pair. Every message is a frame: a 32-bit
// body length, then the body; integers are in the machine's own byte order
// (both ends are built from one tree and run on one machine). Bodies:
//
//   load   kind 1, text path             -> reply (0 loaded, kNotLoaded,
//                                              kNotExported)
//   call   kind 2, i32 operation, i32 row word, i32 column word,
//          u32 column buffer size, u32 value count, then per value:
//          u8 present (0: the library gets a null pointer), text value
//                                          -> reply
//   quit   kind 3                          (no reply; the host ends)
//   reply  kind 4, i32 result, i32 length word, text column bytes
//
// A text is a u32 byte count and the bytes. The column bytes of a reply are
// the first length-word bytes of the library's buffer (none when the call was
// not ExtSrcGetNextColumn or failed), never more than the buffer size the
// call named.
//
// No state and no locking: the callers own their buffers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The context block every ExtSrc function gets first; the library may keep
// a handle of its own in context once the host has started.
struct ExtSrcContext {
    int32_t context = 0;  // the host's thread id at its start
    int32_t row = 0;      // rows fetched before the current one
    int32_t column = 0;   // columns fetched of the current row
    int32_t reserved1 = 0;
    int32_t reserved2 = 0;
};

// The calls a call message names.
struct ExtSrcOperations {
    enum Operation : int32_t {
        kConnect = 0,
        kDisconnect = 1,
        kExecuteQuery = 2,
        kFetchNextRow = 3,
        kGetNextColumn = 4,
        kErrorCode = 5,
    };
};

namespace extdllwire {

enum Kind : uint8_t { kLoad = 1, kCall = 2, kQuit = 3, kReply = 4 };

// Results of a load besides 0.
constexpr int32_t kNotLoaded = -1;
constexpr int32_t kNotExported = -2;

// No frame is longer: a column buffer or the parameter values of one call
// never come near it.
constexpr uint32_t kMaxFrame = 64u << 20;

struct Request {
    Kind kind = kQuit;
    std::string path;  // load
    int32_t operation = 0;
    int32_t row = 0;
    int32_t column = 0;
    uint32_t columnSize = 0;
    std::vector<std::string> values;
    std::vector<bool> present;
};

struct Reply {
    int32_t result = -1;
    int32_t length = 0;
    std::string bytes;
};

enum class Parse { kIncomplete, kComplete, kMalformed };

void AppendLoad(std::string& out, std::string_view path);
// values[i] is passed as a null pointer when present[i] is false.
void AppendCall(std::string& out, int32_t operation, int32_t row, int32_t column,
                uint32_t columnSize, const std::vector<std::string>& values,
                const std::vector<bool>& present);
void AppendQuit(std::string& out);
void AppendReply(std::string& out, const Reply& reply);

// Takes the first frame off the front of buffer when it is whole. A reply
// whose column bytes exceed columnSize, or any frame that is not a reply, is
// malformed; buffer is then left as it was.
Parse TakeReply(std::string& buffer, uint32_t columnSize, Reply& reply);
// The host's side: the first request of buffer.
Parse TakeRequest(std::string& buffer, Request& request);

}  // namespace extdllwire
