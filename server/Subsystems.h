// Start-up registration: the lower folders own registries (the action
// factory's kinds, ...) that the folders above them fill with their own
// entries, so that no lower folder names a higher one (the layer table in
// README.md). RegisterAllSubsystems fills them all, in one call, before
// any registry is read and before a second thread starts: in the server
// program's main and in every test, fuzz and benchmark program that makes
// actions. Later calls do nothing; the registries are only read after it.
#pragma once

void RegisterAllSubsystems();
