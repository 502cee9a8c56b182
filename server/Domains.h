// The host-to-domain table of the server, loaded from domains.ini: the
// directory stanza "Domains" lists the domains; the stanza of each domain
// holds one entry per host name (the entry's value is the host; its key is
// not used). A request's domain is the domain of its SERVER_NAME.
#pragma once

#include "base/Text.h"

// One pair of the table, in the order of the file (domains in directory
// order, hosts in stanza order).
struct DomainEntry {
    CText host;
    CText domain;
};
