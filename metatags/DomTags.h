// DOM documents held in variables, and the tags that make and edit them:
// @DOM (the value form of @ASSIGN), @DOMINSERT, @DOMREPLACE and @DOMDELETE.
//
// A document variable is a scalar whose bytes are the document's handle in
// the handle registry (base/HandleRegistry.h), never its address, with the
// flags VAR_DOM_DOCUMENT and VAR_TRANSIENT (never dumped). The variable owns
// the document: its release callback, ReleaseDocumentVariable, frees it
// whenever the store deletes the variable (purge, overwrite, expiry of its
// key, the end of the request for a local one). A copy made by assigning a
// document reference gets a document of its own (CopyDocumentForVariable).
//
// ELEMENT attributes select nodes with an XPath expression, passed to the
// XML layer unchanged. XML text from a page is parsed without any document
// type: nothing external is ever loaded.
//
// Everything here runs on the request's thread under the process-wide
// lock, which also keeps a document to one request at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "threads/Threads.h"

class CText;
class CTagIterator;
class TQueryThread;
class Variable;
class VariableAttributes;
class VariableStore;

namespace dom {
class Document;
class Node;
}  // namespace dom

bool DomTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
            bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
// The editing tags change a document, so they decline restricted mode: the
// pre-pass of a loop body leaves them for the pass that runs the body.
bool DomInsertTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                  bool* referencesAsText, bool* sqlEncode, TQueryThread* thread)
    REQUIRES(GetGlobalLock());
bool DomReplaceTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                   bool* referencesAsText, bool* sqlEncode, TQueryThread* thread)
    REQUIRES(GetGlobalLock());
bool DomDeleteTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                  bool* referencesAsText, bool* sqlEncode, TQueryThread* thread)
    REQUIRES(GetGlobalLock());

// The @ASSIGN form of a @DOM value (valueTag stands on the @DOM tag): a new
// document parsed from its VALUE is stored under name and scope with
// attributes (may be null; cloned by the store). out may be null. True when
// the document was stored (or in restricted mode, where nothing is done).
bool AssignDomDocument(uint8_t mode, CText* out, CTagIterator* valueTag, TQueryThread* thread,
                       const CText& name, const CText& scope,
                       const VariableAttributes* attributes) REQUIRES(GetGlobalLock());

// The release callback of document variables: frees the document the
// variable's handle names and unregisters it.
void ReleaseDocumentVariable(void* context, Variable* variable, VariableStore* store);

// The variables' document copy hook (variables/VariableAssignment.h
// describes what it makes), installed by the server object's constructor
// (TQueryApplication::InstallDocumentVariables).
void* CopyDocumentForVariable(void* source, const CText& expression, uint32_t* selected);

// The document held by the variable OBJECT in SCOPE (OBJECT may be
// "scope$name"); null when there is no such variable or it holds no
// document. An empty OBJECT is reported (-10) by the lookup. The pointer
// stays valid while the variable is neither changed nor deleted.
dom::Document* FindDocumentVariable(TQueryThread* thread, const CText& object,
                                    const CText& scope) REQUIRES(GetGlobalLock());

// The nodes an ELEMENT expression selects: false when the XML layer
// rejects the expression. Of nodes nested in each other only the outermost
// is kept when outermostOnly is set, so that no node is removed twice.
bool SelectTargets(const dom::Document& document, const CText& expression,
                   std::vector<dom::Node>& targets, bool outermostOnly);
