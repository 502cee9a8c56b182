// zarvo-extdll-host: the process in which an External DLL data source runs
// its target library. The server starts one per data source with the channel
// (one end of a socket pair) as descriptor 3, sends a load, then calls, one at
// a time, each answered before the next is read (datasources/ExternalDllWire.h).
// Every call into the library is made on this process's one thread.
//
// A fault in the library ends this process only: the server sees the channel
// close and answers -1 for that call. The server kills the process when a
// request waiting for it has run out of time. The host ends at a quit
// message, when the server's end of the channel closes, or (killed by the
// system) when the server thread that started it ends: a library stuck in a
// call never outlives the server. The server passes its own process id as
// the one argument, so that a server gone before the host started is seen.

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/ExternalDllCall.h"
#include "datasources/ExternalDllWire.h"
#include "platform/HelperProcess.h"
#include "platform/SharedLibrary.h"

namespace {

using PlainFunction = int32_t (*)(ExtSrcContext*);
using ColumnFunction = int32_t (*)(ExtSrcContext*, char*, uint32_t, int32_t*);

struct Target {
    SharedLibrary library;
    PlainFunction connect = nullptr;
    PlainFunction disconnect = nullptr;
    ExtSrcQueryFunction executeQuery = nullptr;
    PlainFunction fetchNextRow = nullptr;
    ColumnFunction getNextColumn = nullptr;
    PlainFunction errorCode = nullptr;
};

int32_t Load(Target& target, const std::string& path)
{
    target = Target();
    target.library = SharedLibrary(path.c_str());
    if (!target.library.IsLoaded())
        return extdllwire::kNotLoaded;
    target.connect = target.library.Find<PlainFunction>("ExtSrcConnect");
    target.disconnect = target.library.Find<PlainFunction>("ExtSrcDisconnect");
    target.executeQuery = target.library.Find<ExtSrcQueryFunction>("ExtSrcExecuteQuery");
    target.fetchNextRow = target.library.Find<PlainFunction>("ExtSrcFetchNextRow");
    target.getNextColumn = target.library.Find<ColumnFunction>("ExtSrcGetNextColumn");
    target.errorCode = target.library.Find<PlainFunction>("ExtSrcErrorCode");
    if (target.connect == nullptr || target.disconnect == nullptr || target.executeQuery == nullptr ||
        target.fetchNextRow == nullptr || target.getNextColumn == nullptr) {
        target = Target();
        return extdllwire::kNotExported;
    }
    return 0;
}

// One call; a C++ exception thrown by the library ends it with -1.
extdllwire::Reply Call(const Target& target, ExtSrcContext& context, const extdllwire::Request& request)
{
    extdllwire::Reply reply;
    context.row = request.row;
    context.column = request.column;
    try {
        using Op = ExtSrcOperations;
        const PlainFunction plain[] = {target.connect, target.disconnect, nullptr,
                                       target.fetchNextRow, nullptr, target.errorCode};
        const int32_t operation = request.operation;
        if (operation >= 0 && operation <= Op::kErrorCode && plain[operation] != nullptr) {
            reply.result = plain[operation](&context);
        } else if (operation == Op::kExecuteQuery && target.executeQuery != nullptr) {
            std::vector<const char*> pointers(request.values.size());
            for (size_t i = 0; i < pointers.size(); ++i)
                pointers[i] = request.present[i] ? request.values[i].c_str() : nullptr;
            reply.result = CallExtSrcVariadic(target.executeQuery, &context, pointers);
        } else if (operation == Op::kGetNextColumn && target.getNextColumn != nullptr &&
                   request.columnSize > 0) {
            std::string buffer(request.columnSize, '\0');
            reply.result = target.getNextColumn(&context, buffer.data(), request.columnSize, &reply.length);
            // The bytes the length word names, within the buffer.
            if (reply.result != -1 && reply.length > 0)
                reply.bytes.assign(buffer.data(), std::min<size_t>(size_t(reply.length), buffer.size()));
        }
    } catch (...) {
        reply = extdllwire::Reply();
    }
    return reply;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!platform::helper::Enter(argc, argv))
        return 1;

    Target target;
    ExtSrcContext context;
    context.context = static_cast<int32_t>(::gettid());
    std::string inbound;
    for (;;) {
        extdllwire::Request request;
        const extdllwire::Parse parse = extdllwire::TakeRequest(inbound, request);
        if (parse == extdllwire::Parse::kMalformed)
            return 2;
        if (parse == extdllwire::Parse::kIncomplete) {
            if (!platform::helper::ReceiveMore(inbound))
                return 0;
            continue;
        }
        extdllwire::Reply reply;
        switch (request.kind) {
        case extdllwire::kQuit: return 0;
        case extdllwire::kLoad: reply.result = Load(target, request.path); break;
        case extdllwire::kCall: reply = Call(target, context, request); break;
        default: return 2;
        }
        std::string out;
        extdllwire::AppendReply(out, reply);
        if (!platform::SendAll(platform::HelperProcess::kChannel, out))
            return 0;
    }
}
