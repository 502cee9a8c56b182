// Reading and writing a whole file: the choice between the stored forms,
// parsing, and the link pass of a complete read.
#include <cstring>
#include <string>

#include "appfiles/AppFileErrors.h"
#include "appfiles/QuerySpecification.h"
#include "appfiles/QuerySpecificationServer.h"
#include "appfiles/ZarvoFile.h"
#include "base/DiskFile.h"

namespace {

// The declaration every XML application file starts with.
constexpr char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>";
constexpr uint32_t kDeclarationLength = sizeof kXmlDeclaration - 1;
static_assert(kDeclarationLength == 44);

// The bytes without CR, LF and blanks, upper-cased.
std::string Squeezed(const char* bytes, uint32_t length)
{
    std::string out;
    for (uint32_t i = 0; i < length; ++i) {
        char c = bytes[i];
        if (c != '\r' && c != '\n' && c != ' ')
            out.push_back(UpperCaseChar(c));
    }
    return out;
}

}  // namespace

bool IsXmlDeclarationProbe(const CText& probe)
{
    static const std::string declaration = Squeezed(kXmlDeclaration, kDeclarationLength);
    return Squeezed(probe.GetString(), probe.GetCharCount()) == declaration;
}

int16_t TZarvoFile::ReadFile(TDiskFile* stream, TQuerySpecificationServer* factory,
                             TQueryThread* thread, bool allowEnvelope, bool full)
{
    if (stream == nullptr)
        return kErrorNoStream;
    stream->SetScramble(false);
    const uint32_t start = 0;
    CText probe;
    int16_t status = stream->ReadText(FourCharCode("xmld"), start, kDeclarationLength, &probe);
    if (status != kDiskFileOk)
        return status;
    if (!IsXmlDeclarationProbe(probe)) {
        status = ReadBinary(stream, factory, thread, allowEnvelope);
        if (status != kAppFileOk)
            return status;
        return full && factory != nullptr ? factory->LinkActions(this, thread) : kAppFileOk;
    }

    uint32_t size = stream->GetSize();
    CData bytes;
    status = stream->ReadData(FourCharCode("xml "), start, size - start, &bytes);
    if (status != kDiskFileOk)
        return status;
    std::unique_ptr<dom::Document> document =
        dom::Document::Parse(bytes.GetBuffer(), bytes.GetLength(), true);
    if (document == nullptr)
        return kErrorCorruptStructure;
    status = ReadXMLDocument(*document, full);
    document.reset();
    if (status != kAppFileOk)
        return status;
    if (!full)
        return kAppFileOk;
    if (factory == nullptr)
        return kErrorNoStream;
    return factory->LinkActions(this, thread);
}

int16_t TZarvoFile::WriteFile(TDiskFile* stream, bool runOnly, bool asXml)
{
    if (stream == nullptr)
        return kErrorNoStream;
    if (!asXml)
        return WriteBinary(stream, runOnly);
    // Enveloped XML is not written yet.
    if (runOnly)
        return kErrorBadFileVersion;
    std::unique_ptr<dom::Document> document = BuildXMLDocument();
    if (document == nullptr)
        return kErrorNoStream;
    CText text;
    if (!document->Serialize(text))
        return kErrorFileOpen;
    document.reset();
    return stream->SeekAndWrite(FourCharCode("xml "), 0, text.GetCharCount(), text.GetString());
}
