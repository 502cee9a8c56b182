// The tag table: the handler of every tag index 1 to 215 (the index of the
// tag's name in keyword category 12900), null for the words that have none.
// LoadKeywordTexts builds the tag trie from it.
//
// The tags of folders above this one (the object framework's, the data-source
// and page-button tags of datasources/, @BIND of dbactions/) are not named
// here: those folders register them, with the dispatch of custom tags and
// the assignment forms of their tags, from their registration functions,
// which RegisterAllSubsystems (server/Subsystems.h) calls once at start-up,
// before LoadKeywordTexts and before a second thread runs. After that the
// registrations are only read, without a lock.
#pragma once

#include <cstdint>

#include "metatags/MetaTagHandler.h"

class VariableAttributes;

// @COOKIENAMES, @EXPIRE and @JAVA: always false, so the tag stays as written.
bool DeclineTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);

// Written only at start-up (RegisterTagHandler); read without a lock after.
extern MetaTagHandler g_TagTable[215];

// Handler of tag index (1 to 215); null outside the table.
MetaTagHandler TagTableHandler(int32_t index);

// Gives tag index (1 to 215) its handler; start-up only (see above).
void RegisterTagHandler(int32_t index, MetaTagHandler handler);

// Serves a tag whose name has no handler in the tag table (custom tags). It
// may leave in defaultEncoding (emptied by the caller) the encoding a custom
// tag declares. True when it produced the tag's output, false to leave the
// tag in the text. With none registered such a tag stays in the text.
using CustomTagDispatcher = bool (*)(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                                   bool* referencesAsText, bool* sqlEncode, CText* defaultEncoding,
                                   TQueryThread* request);
void RegisterCustomTagDispatch(CustomTagDispatcher dispatch);
CustomTagDispatcher RegisteredCustomTagDispatch();

// An assignment form: <@ASSIGN> whose value is the tag of the form's index
// stores the variable itself, so that the value is built once under the
// assigned name (see TryObjectAssignment). True when it handled the tag.
using AssignmentForm = bool (*)(uint8_t mode, CText* out, CTagIterator* valueTag, TQueryThread* thread,
                                const CText& name, const CText& scope,
                                const VariableAttributes* attributes);
void RegisterAssignmentForm(int32_t tagIndex, AssignmentForm form);
// The form of the value tag's name; null when none is registered.
AssignmentForm FindAssignmentForm(const CText& valueTagName);
