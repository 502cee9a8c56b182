// The results generators: they turn the text an action produced (its
// results or no-results text) into the text that goes into the request's
// output by expanding its meta tags, or put the error output in its place
// when the request has error records. The action loop makes one per action
// through TQueryApplication::CreateResultsGenerator and deletes it at the
// end of the action's step.
//
// A generator is owned by whoever made it and does not own the request, the
// action or the data source it is made for; all three outlive it. It runs on
// its request's worker under the process-wide lock.
#pragma once

#include <cstdint>
#include "threads/Threads.h"

class CText;
class TDataSource;
class TQuerySpecification;
class TQueryThread;

// Generate's answer when the error output took the text's place.
constexpr int16_t kErrorOutputShown = -101;

class TResultsGenerator {
public:
    TResultsGenerator(TQueryThread* thread, TQuerySpecification* action, TDataSource* source)
        : thread(thread), action(action), dataSource(source)
    {
    }
    virtual ~TResultsGenerator() = default;
    TResultsGenerator(const TResultsGenerator&) = delete;
    TResultsGenerator& operator=(const TResultsGenerator&) = delete;

    // Renders text in place; the base leaves it alone and answers 0.
    virtual int16_t Generate(CText& /*text*/) REQUIRES(GetGlobalLock()) { return 0; }
    // Replaces text by the error output; the base does nothing.
    virtual void GenerateErrorOutput(CText& /*text*/) REQUIRES(GetGlobalLock()) {}

    TQueryThread* GetThread() const { return thread; }
    TQuerySpecification* GetAction() const { return action; }
    TDataSource* GetDataSource() const { return dataSource; }

protected:
    TQueryThread* thread;
    TQuerySpecification* action;
    TDataSource* dataSource;
};

class THTMLResultsGenerator : public TResultsGenerator {
public:
    using TResultsGenerator::TResultsGenerator;

    // Without error records: expands the meta tags of a non-empty text, tag
    // results HTML-encoded unless the running file is a class file; 0. With
    // error records: the error output replaces the text; kErrorOutputShown.
    // Either way trailing carriage returns go, a leading one becomes a
    // blank, and the request's exit, break and continue flags are cleared.
    int16_t Generate(CText& text) override REQUIRES(GetGlobalLock());
    // The action's error output or, outside a class-file method, the default
    // error page, expanded exactly once with tag results HTML-encoded (so
    // that outside text shown by the error tags is never run as tags); an
    // empty error output leaves text as it was.
    void GenerateErrorOutput(CText& text) override REQUIRES(GetGlobalLock());
    // Expands text for the request, tag results not encoded.
    void ExpandText(CText& text) REQUIRES(GetGlobalLock());

private:
    // Tag results are HTML-encoded by default except in class files.
    bool EncodeTagResults() const;
};
