// Reading and writing a whole file: the choice between the stored forms,
// parsing, and the link pass of a complete read.
#include <algorithm>
#include <cstring>
#include <string>

#include "appfiles/AppFileErrors.h"
#include "appfiles/QueryAction.h"
#include "appfiles/QuerySpecificationServer.h"
#include "appfiles/ZarvoFile.h"
#include "base/Crypto.h"
#include "base/DiskFile.h"
#include "base/Log.h"
#include "platform/Random.h"

namespace {

constexpr char kRunOnlyMarker[] = "<?zarvo run-only ?>";
constexpr char kProtectedMarker[] = "<?zarvo protected ?>";
// The sizes leave out the closing NUL, which is not in the file. They come to 19 and 20 bytes.
constexpr uint32_t kRunOnlyMarkerLength = sizeof kRunOnlyMarker - 1;
constexpr uint32_t kProtectedMarkerLength = sizeof kProtectedMarker - 1;
constexpr uint32_t kIvLength = 8;
// The vector and the digest stand together behind the marker: 8 and 16 bytes, 24 in all.
constexpr uint32_t kEnvelopeHeadLength = kIvLength + kMD5DigestBytes;

// The passphrase of enveloped files: a setting, read-only once the server
// runs. Empty: enveloped files are refused.
std::string& EnvelopePassphrase()
{
    static std::string passphrase;
    return passphrase;
}

void Digest(const void* bytes, size_t length, unsigned char digest[kMD5DigestBytes])
{
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, bytes, length);
    MD5Final(&context);
    std::memcpy(digest, context.digest, kMD5DigestBytes);
}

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

// Expects exactly as many bytes as the declaration has. One written with an extra blank runs past
// the probe, loses its final ">" and does not match.
bool IsXmlDeclarationProbe(const CText& probe)
{
    static const std::string declaration = Squeezed(kXmlDeclaration, kDeclarationLength);
    return Squeezed(probe.GetString(), probe.GetCharCount()) == declaration;
}

// Applies to the whole process. An empty text turns off both the reading of enveloped files and
// the writing of run-only XML.
void SetEnvelopePassphrase(const CText& passphrase)
{
    EnvelopePassphrase().assign(passphrase.GetString(), passphrase.GetCharCount());
}

// Finds the envelope first, then tries the start of the content for an XML declaration and hands a
// file without one to ReadBinary. With full set, the actions are linked at the end; otherwise the
// file is left unlinked.
int16_t TZarvoFile::ReadFile(TDiskFile* stream, TQuerySpecificationServer* factory,
                             TQueryThread* thread, bool allowEnvelope, bool full)
{
    if (stream == nullptr)
        return kErrorNoStream;
    stream->SetScramble(false);

    // The envelope: a marker, an optional line end, the vector and the
    // digest of the plain text.
    uint32_t start = 0;
    bool envelope = false;
    bool runOnly = false;
    CText marker;
    // Reads 20 bytes, enough for the longer marker. In a run-only file the last of them already
    // belongs to what follows the 19-byte marker, which is why that test accepts a longer text and
    // compares only its own length.
    if (stream->ReadText(FourCharCode("envl"), 0, kProtectedMarkerLength, &marker) == kDiskFileOk) {
        if (marker.GetCharCount() >= kRunOnlyMarkerLength &&
            std::memcmp(marker.GetString(), kRunOnlyMarker, kRunOnlyMarkerLength) == 0) {
            envelope = runOnly = true;
            start = kRunOnlyMarkerLength;
        } else if (marker.GetCharCount() == kProtectedMarkerLength &&
                   std::memcmp(marker.GetString(), kProtectedMarker, kProtectedMarkerLength) == 0) {
            envelope = true;
            start = kProtectedMarkerLength;
        }
    }
    // Set before the refusals below, so the caller can tell an enveloped file even when it is not
    // read.
    Enveloped = envelope;
    if (envelope && !allowEnvelope)
        return kErrorEnvelopeNotAllowed;
    if (envelope && EnvelopePassphrase().empty()) {
        if (IsLoggingOn()) {
            LogLinePrefix();
            LogMessage("ERROR", "Enciphered application file refused: the setting "
                                "envelopePassphrase is empty");
        }
        return kErrorEnvelopeNotAllowed;
    }
    unsigned char iv[kIvLength] = {};
    unsigned char digest[kMD5DigestBytes] = {};
    if (envelope) {
        unsigned char end[2] = {};
        // After a run-only marker the vector starts at 19 with no line end, at 20 after a single
        // CR or LF and at 21 after both. The second byte is looked at only after a CR, so a writer
        // has to keep just the first byte of the vector clear of these two.
        if (stream->SeekAndRead(FourCharCode("envl"), start, 1, end) == kDiskFileOk &&
            (end[0] == '\n' || end[0] == '\r')) {
            ++start;
            if (end[0] == '\r' && stream->SeekAndRead(FourCharCode("envl"), start, 1, end + 1) ==
                                       kDiskFileOk && end[1] == '\n')
                ++start;
        }
        int16_t status = stream->SeekAndRead(FourCharCode("envl"), start, kIvLength, iv);
        if (status == kDiskFileOk)
            status = stream->SeekAndRead(FourCharCode("envl"), start + kIvLength,
                                         kMD5DigestBytes, digest);
        if (status != kDiskFileOk)
            return status;
        start += kEnvelopeHeadLength;
    }

    // The declaration probe, deciphered in a copy when enveloped.
    uint32_t probeLength = envelope ? (kDeclarationLength + 7) / 8 * 8 : kDeclarationLength;
    CData probeBytes;
    int16_t status = stream->ReadData(FourCharCode("xmld"), start, probeLength, &probeBytes);
    if (status != kDiskFileOk)
        return status;
    auto* probeBuffer = reinterpret_cast<unsigned char*>(probeBytes.GetBuffer());
    if (envelope)
        DecryptBufferWithPassphrase(probeBuffer, probeLength, iv, EnvelopePassphrase().c_str(),
                                    runOnly);
    CText probe;
    probe.AssignBytes(probeBuffer, kDeclarationLength);    if (!IsXmlDeclarationProbe(probe)) {
        status = ReadBinary(stream, factory, thread, allowEnvelope);
        if (status != kAppFileOk)
            return status;
        // A binary read without a factory succeeds unlinked, whereas a full XML read without one
        // returns an error.
        return full && factory != nullptr ? factory->LinkActions(this, thread) : kAppFileOk;
    }

    uint32_t size = stream->GetSize();
    CData bytes;
    status = stream->ReadData(FourCharCode("xml "), start, size - start, &bytes);
    if (status != kDiskFileOk)
        return status;
    if (envelope) {
        auto* buffer = reinterpret_cast<unsigned char*>(bytes.GetBuffer());
        DecryptBufferWithPassphrase(buffer, bytes.GetLength(), iv, EnvelopePassphrase().c_str(),
                                    runOnly);
        unsigned char check[kMD5DigestBytes];
        // Taken over the deciphered bytes with their padding, just as WriteFile takes it. A wrong
        // passphrase or damaged content is caught here, before the parser sees it.
        Digest(buffer, bytes.GetLength(), check);
        if (std::memcmp(check, digest, kMD5DigestBytes) != 0)
            return kErrorCorruptStructure;
    }
    std::unique_ptr<dom::Document> document =
        dom::Document::Parse(bytes.GetBuffer(), bytes.GetLength(), true);
    if (document == nullptr)
        return kErrorCorruptStructure;
    status = ReadXMLDocument(*document, full);
    // The link pass works on the file object alone, so the document is freed first and the two do
    // not take up memory together.
    document.reset();
    if (status != kAppFileOk)
        return status;
    if (!full)
        return kAppFileOk;
    if (factory == nullptr)
        return kErrorNoStream;
    return factory->LinkActions(this, thread);
}

// The binary form needs no passphrase, since its run-only kind is only scrambled. Run-only XML is
// refused without one before the document is built. The protected form is read by ReadFile but not
// written here.
int16_t TZarvoFile::WriteFile(TDiskFile* stream, bool runOnly, bool asXml)
{
    if (stream == nullptr)
        return kErrorNoStream;
    if (!asXml)
        return WriteBinary(stream, runOnly);
    if (runOnly && EnvelopePassphrase().empty())
        return kErrorEnvelopeNotAllowed;
    std::unique_ptr<dom::Document> document = BuildXMLDocument();
    if (document == nullptr)
        return kErrorNoStream;
    CText printed;
    if (!document->Serialize(printed))
        return kErrorFileOpen;
    document.reset();
    if (!runOnly)
        return stream->SeekAndWrite(FourCharCode("xml "), 0, printed.GetCharCount(),
                                    printed.GetString());

    // Run-only: the marker, the vector, the digest of the padded text and
    // the text enciphered with the short key.
    std::string text(printed.GetString(), printed.GetCharCount());
    // Fills the last block with line feeds: 1001 bytes become 1008, and a multiple of 8 stays as
    // it is. White space after the root element is allowed in XML, so the reader need not know how
    // many were added.
    while (text.size() % 8 != 0)
        text.push_back('\n');
    unsigned char digest[kMD5DigestBytes];
    Digest(text.data(), text.size(), digest);
    unsigned char iv[kIvLength];
    std::memcpy(iv, digest, kIvLength);
    // Four fresh bytes make every file's vector its own. No line end
    // follows the marker, and a reader takes a CR or LF there as one, so
    // the vector never starts with either.
    const unsigned char digestHead[4] = {iv[0], iv[1], iv[2], iv[3]};
    // Each try mixes new bytes into the saved digest bytes, not into the result of the try before.
    // With 0x41 in the digest and 0x4C fresh, the first byte comes out as 0x0D, a CR, and the loop
    // runs again.
    do {
        unsigned char fresh[4] = {};
        platform::FillRandom(fresh, sizeof fresh);
        for (int i = 0; i < 4; ++i)
            iv[i] = digestHead[i] ^ fresh[i];
    } while (iv[0] == '\r' || iv[0] == '\n');
    // Enciphers in place, so the digest had to be taken before this step.
    EncryptBufferWithPassphrase(reinterpret_cast<unsigned char*>(text.data()), text.size(), iv,
                                EnvelopePassphrase().c_str(), true);
    uint32_t offset = 0;
    stream->SeekAndWrite(FourCharCode("envl"), offset, kRunOnlyMarkerLength, kRunOnlyMarker);
    offset += kRunOnlyMarkerLength;
    // The vector goes to 19, the digest to 27 and the text to 43, the places where ReadFile looks
    // when no line end follows the marker.
    stream->SeekAndWrite(FourCharCode("envl"), offset, kIvLength, iv);
    stream->SeekAndWrite(FourCharCode("envl"), offset + kIvLength, kMD5DigestBytes, digest);
    offset += kEnvelopeHeadLength;
    return stream->SeekAndWrite(FourCharCode("xml "), offset, static_cast<uint32_t>(text.size()),
                                text.data());
}
