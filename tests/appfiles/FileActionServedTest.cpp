// A File action in an application file served by the server program: the
// wire client plays the forwarding program and hands the file over.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"

namespace {

using testsupport::ServerProcess;

std::string ApplicationFile(const std::string& actions, const std::string& program,
                            const std::string& outputs)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<ZAF Version=\"0x02000002\">\n"
           "<Comments/>\n<Program>" + program + "</Program>\n<Actions>" + actions +
           "</Actions>\n<DataSources/>\n<Outputs>" + outputs + "</Outputs>\n</ZAF>\n";
}

TEST(FileActionServed, WritesThenReadsAFileNamedByTheRequest)
{
    testsupport::TempDir files;
    ServerProcess server;
    server.SetKey("HEADERFILE", server.ConfigPath() + "/Header.htx");
    std::ofstream(server.ConfigPath() + "/Header.htx") << "Content-Type: text/html\n\n";
    ASSERT_TRUE(server.StartServing()) << server.Output();

    const std::string file = ApplicationFile(
        "<FileAction ID=\"Save\" Sig=\"flvt\"><WriteFile FileExistsRule=\"Overwrite\">"
        "<Name>" + files.Path().string() + "/&lt;@ARG name&gt;</Name>"
        "<Data>Name: &lt;@ARG who&gt;\nAge: 7\n</Data></WriteFile></FileAction>"
        "<FileAction ID=\"Load\" Sig=\"flvt\"><ReadFile>"
        "<Name>" + files.Path().string() + "/&lt;@ARG name&gt;</Name>"
        "<Range>Name: %V\n</Range><Variable>who</Variable></ReadFile>"
        "<ResultsOutput Ref=\"Load.Results\"/></FileAction>",
        "<ActionRef Ref=\"Save\"/><ActionRef Ref=\"Load\"/>",
        "<Output ID=\"Load.Results\" Type=\"HTML\">read [&lt;@VAR NAME=who&gt;]</Output>");
    testsupport::WireClient client;
    // The document directory, below which file names must stay, is files;
    // the server then asks for the application file by its full path.
    client.AddPair("PATH_INFO", "/app/file.zaf");
    client.AddPair("PATH_TRANSLATED", files.File("app/file.zaf"));
    client.AddPair("QUERY_STRING", "name=card.txt&who=Ann");
    client.AddFile(files.File("app/file.zaf"), file);
    const testsupport::WireResponse response = client.Run(server.Port());
    EXPECT_TRUE(response.ended);
    EXPECT_EQ("Content-Type: text/html\n\nread [Ann]", response.Output());

    std::ifstream written(files.File("card.txt"), std::ios::binary);
    std::stringstream bytes;
    bytes << written.rdbuf();
    // Element texts carry CR LF line ends.
    EXPECT_EQ(bytes.str(), "Name: Ann\r\nAge: 7\r\n");
    server.Signal(SIGTERM);
    EXPECT_EQ(0, server.Wait());
}

}  // namespace
