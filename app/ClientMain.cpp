// zarvo-client: plays the forwarding program of the web server for one
// request, so that a running server can be tried from a shell.
//
//   zarvo-client [-h host] [-p port] [-c cookies] [-b body] [-d docroot] path [query]
//
// With -d the client plays the web server's side too: when the server asks
// for the file of the request's path, it gets docroot + path.
//
// Sends PATH_INFO, QUERY_STRING, HTTP_COOKIE, the method and the client
// address, then prints every output message of the answer to standard
// output. Exit code 0 when the answer ended normally, 1 otherwise, 2 for a
// bad command line.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "support/WireClient.h"

namespace {

int Usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s [-h host] [-p port] [-c cookies] [-b body] [-d docroot] path [query]\n"
                 "\tdefaults: host 127.0.0.1, port 18100\n",
                 program);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string host = "127.0.0.1";
    int port = 18100;
    std::string cookies;
    std::string body;
    std::string docroot;
    std::string path;
    std::string query;
    bool havePath = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "-h" && hasValue)
            host = argv[++i];
        else if (argument == "-p" && hasValue)
            port = std::atoi(argv[++i]);
        else if (argument == "-c" && hasValue)
            cookies = argv[++i];
        else if (argument == "-b" && hasValue)
            body = argv[++i];
        else if (argument == "-d" && hasValue)
            docroot = argv[++i];
        else if (!argument.empty() && argument[0] == '-')
            return Usage(argv[0]);
        else if (!havePath) {
            path = argument;
            havePath = true;
        } else
            query = argument;
    }
    if (!havePath || port <= 0 || port > 65535)
        return Usage(argv[0]);

    testsupport::WireClient client;
    client.AddPair("PATH_INFO", path);
    client.AddPair("QUERY_STRING", query);
    client.AddPair("REQUEST_METHOD", body.empty() ? "GET" : "POST");
    client.AddPair("REMOTE_ADDR", "127.0.0.1");
    if (!body.empty()) {
        client.AddPair("CONTENT_TYPE", "application/x-www-form-urlencoded");
        client.AddPair("CONTENT_LENGTH", std::to_string(body.size()));
        client.SetBody(body);
    }
    client.AddPair("HTTP_COOKIE", cookies);
    if (!docroot.empty()) {
        std::ifstream in(docroot + path, std::ios::binary);
        if (in)
            client.AddFile(path, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    const testsupport::WireResponse response = client.Run(port, host.c_str());
    if (!response.connected) {
        std::fprintf(stderr, "Cannot reach the server at %s:%d\n", host.c_str(), port);
        return 1;
    }
    const std::string output = response.Output();
    std::fwrite(output.data(), 1, output.size(), stdout);
    if (!response.ended) {
        std::fprintf(stderr, "The answer ended early\n");
        return 1;
    }
    return 0;
}
