// Start-up registration: lower folders own registries (the action factory's
// kinds, the documentation page's tables of those kinds, the tag table with
// the custom-tag dispatch and the assignment forms) that the folders above
// them fill with their own entries, so that no lower folder names a higher
// one (the layer table in README.md). RegisterAllSubsystems fills them all
// in one call, before any registry is read, before LoadKeywordTexts builds
// the tag trie and before a second thread starts: in the server program's
// main and in every test, fuzz and benchmark program that makes actions or
// expands tags. Later calls do nothing; the registries are only read after
// the first.
#pragma once

void RegisterAllSubsystems();
