// Stand-in: replaced when the @URL tag and the page fetch land.
// The least fetch the release of object variables needs: one GET, the body
// returned, the location with an error text on failure.

#include "server/QueryThread.h"
#include "server/UrlFetcher.h"

CText TQueryThread::FetchUrlText(const CText& location, const CText& /*base*/, const CText& agent,
                                 const CText& from)
{
    TUrlFetcher fetcher;
    CText body;
    if (fetcher.Fetch(location.GetString(), agent.GetString(), from.GetString()) != 0 ||
        fetcher.ReceiveResponse(&body, 0) != 0) {
        CText failed(location);
        failed.AppendString(": unable to fetch");
        return failed;
    }
    return body;
}
