// The results generators: they render an action's results, no-results or
// error text into the request's output. Only the construction exists so
// far; the rendering itself comes with the action loop. A generator is
// owned by whoever made it and does not own the request, the action or the
// data source it is made for.
#pragma once

class CText;
class TDataSource;
class TQuerySpecification;
class TQueryThread;

class TResultsGenerator {
public:
    TResultsGenerator(TQueryThread* thread, TQuerySpecification* action, TDataSource* source)
        : thread(thread), action(action), dataSource(source)
    {
    }
    virtual ~TResultsGenerator() = default;
    TResultsGenerator(const TResultsGenerator&) = delete;
    TResultsGenerator& operator=(const TResultsGenerator&) = delete;

    TQueryThread* GetThread() const { return thread; }
    TQuerySpecification* GetAction() const { return action; }
    TDataSource* GetDataSource() const { return dataSource; }

    // Stand-in: replaced when the results generators land.
    // Renders into output (the error output when the request has errors).
    virtual void GenerateResults(CText& /*output*/) {}

protected:
    TQueryThread* thread;
    TQuerySpecification* action;
    TDataSource* dataSource;
};

class THTMLResultsGenerator : public TResultsGenerator {
public:
    using TResultsGenerator::TResultsGenerator;
};
