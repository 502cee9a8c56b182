// The user reference: the text that identifies a visitor across requests,
// carried in the "_UserReference" search argument or the
// "Zarvo_UserReference" cookie, and made anew when the visitor brings none
// the server can trust.
#include "base/Cookie.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "server/RequestArguments.h"
#include "variables/UniqueKeys.h"

namespace {

constexpr uint32_t kCgiSearchArgs = 0;
constexpr uint32_t kCgiCookie = 19;
constexpr const char kUserReferenceName[] = "_UserReference";

// Printable bytes only: the reference is written back into a Set-Cookie
// header line, where a CR, LF or ';' would split or extend the header.
bool IsWellFormedReference(const CText& reference)
{
    const uint32_t count = reference.GetCharCount();
    if (count == 0 || count > TQueryThread::kUserReferenceMax)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(reference.GetString());
    for (uint32_t i = 0; i < count; ++i)
        if (bytes[i] < 0x20 || bytes[i] == 0x7F || bytes[i] == ';')
            return false;
    return true;
}

}  // namespace

void TQueryThread::MakeClientKey(CText& out)
{
    CText unique;
    GenerateUniqueKey(unique);
    out.AssignText(clientAddress);
    out.AppendText(unique);
}

void TQueryThread::PrepareUserReference()
{
    preparedUserReference.Empty();
    preparedClientKey.Empty();

    CValueListIterator pairs(&cgiFields[kCgiSearchArgs]);
    CTextLocal<255> name;
    CText value;
    while (pairs.Next(name, value)) {
        if (!name.IsEqualString(kUserReferenceName))
            continue;
        DecodeArgumentValue(value);
        preparedUserReference.AssignText(value);
        break;
    }
    if (preparedUserReference.IsEmpty()) {
        static const CText kUserReferenceCookie("Zarvo_UserReference");
        preparedUserReference = CCookie(cgiFields[kCgiCookie]).GetValue(kUserReferenceCookie, ';');
    }

    // A client's reference is trusted only when it is well formed, belongs to
    // this client's address and names a visitor the server already knows;
    // anything else could pick another visitor's variables or smuggle text
    // into the response header. The last needs the stores: the rest is
    // settled here, and a reference that fails it is replaced by a fresh one
    // drawn now.
    const uint32_t addressLength = clientAddress.GetCharCount();
    const bool ownAddress =
        addressLength == 0 ||
        (preparedUserReference.GetCharCount() >= addressLength &&
         preparedUserReference.StartsWith(clientAddress.GetString(), addressLength, true));
    userReferenceMayBeKnown = IsWellFormedReference(preparedUserReference) && ownAddress;
    if (!userReferenceMayBeKnown)
        MakeClientKey(preparedClientKey);
    userReferencePrepared = true;
}

void TQueryThread::SettleUserReference()
{
    newUserReference = false;
    if (!userReferencePrepared)
        PrepareUserReference();
    userReferencePrepared = false;
    userReference.SwapWith(preparedUserReference);
    preparedUserReference.Empty();

    const bool known = userReferenceMayBeKnown &&
                       Server()->expiringStore.KeyExists(userReference.GetString());
    if (known)
        return;

    newUserReference = true;
    if (!preparedClientKey.IsEmpty()) {
        userReference.SwapWith(preparedClientKey);
        preparedClientKey.Empty();
    } else {
        MakeClientKey(userReference);
    }
    if (GetLoggingLevel() > 2) {
        CText row("[Assign] ");
        row.AppendString(kUserReferenceName);
        row.AppendChar('=');
        row.AppendText(userReference);
        AddDebugRow(row);
    }
    // The server's own reference stays within the limit unless the client
    // address is absurdly long; then it is cut like any other.
    if (userReference.GetCharCount() > kUserReferenceMax) {
        if (GetLoggingLevel() > 0) {
            CText row("[Warning] User reference will be truncated: ");
            row.AppendString(kUserReferenceName);
            row.AppendChar('=');
            row.AppendText(userReference);
            AddDebugRow(row);
        }
        userReference.KeepRange(0, kUserReferenceMax);
    }
}
