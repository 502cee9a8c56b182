// Object creation and object variables: one routine, CreateMetaObject,
// creates an object through its handler for the CreateObject action (its
// executor TCreateObjectGenerator), the custom tag dispatcher and the
// object tags, and either hands the object back or stores it in a variable.
//
// An object variable holds the 8-digit handle text of its object
// (objects/metaobj/ItemVariables.h), never an address, with the markers
// VAR_OBJECT and VAR_TRANSIENT, a TCreateObjectVariableInfo carrying the
// optional expiry URL, and the release callback ReleaseObjectVariable. The
// variable owns its object: the callback, run once when the store deletes
// the variable (purge, a new object under the same name, scope expiry, the
// end of the store), fetches the expiry URL and ends the object.
//
// Threads: everything here runs under the process-wide lock (request
// threads, and the expiry thread for the release), which also guards the
// handle registry. Released off a request thread, the variable's URL is
// fetched and its object ended on a stand-in request (objects/
// StandInRequest.h) while the releasing thread gives up the lock.
#pragma once

#include "base/Text.h"
#include "datasources/QueryGenerator.h"
#include "objects/metaobj/ItemVariables.h"
#include "threads/Threads.h"

class TCreateObjectSpecification;

// What the callers of CreateMetaObject fill; it belongs to the caller.
struct TCreateObjectParams {
    // Handler short name and object path, used when IdentityText is empty.
    CText ObjectType;
    CText ObjectName;
    CText InitString;
    // Fetched when the object's variable is released; may be empty.
    CText ExpiryUrl;
    CText UserName;
    CText Password;
    // The custom tag definition's system-object text: carried, not read.
    CText SystemObjectText;
    // The full identity; when not empty it wins over type and name.
    CText IdentityText;
    bool ConnectToExisting = false;
};

// Creates the object and, for a non-empty name, stores it in the variable
// name of scope (a variable of that name is purged first, releasing what
// it held). With a name the result belongs to the variable; without one
// it is a temporary object the caller detaches and deletes. Before any
// handler is asked, the object security lists (the request's application's
// and the server's) must allow the identity's handler and path, whatever
// the handler checks itself; a refusal is reported as -805. Null after a
// failure: a refusal or a handler's failure is reported (its error number,
// detail the name) before returning; a failed store is left for the caller
// to report.
MetaObj::CMetaObject* CreateMetaObject(const CText& name, const CText& scope, TCreateObjectParams& params,
                                       TQueryThread* thread) REQUIRES(GetGlobalLock());

// The object held by the variable name of scope; the variable keeps owning
// it. Null for an empty name, a missing variable, a variable that holds no
// object reference and a handle that no longer resolves.
MetaObj::CMetaObject* FindObjectVariable(const CText& name, const CText& scope, TQueryThread* thread) REQUIRES(GetGlobalLock());

// The executor of one run of a CreateObject action.
class TCreateObjectGenerator : public TQueryGenerator {
public:
    TCreateObjectGenerator(TQueryThread* thread, TCreateObjectSpecification* action, TDataSource* source);

    // 0 on success and after an empty variable name (-10 reported); -622
    // (reported with the expanded name) when the object was not created.
    int16_t Execute() override REQUIRES(GetGlobalLock());
    // "(object creation of object " identity ":" scope "$" name, the
    // action's texts as written, no closing parenthesis.
    void GetText(CText& text) override;

private:
    TCreateObjectSpecification* Action;
};
