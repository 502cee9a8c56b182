// TQueryDocs: the documentation page of an application file or class file,
// the HTML that <@DOCS> inserts. It shows the file's header data, a table of
// contents with one linked entry per action (indented by nesting), one
// section per action with its kind and settings, and for a class file one
// section per class with its methods and instance variables.
//
// Every text taken from the file (titles, comments, names, SQL, values) is
// HTML-encoded on its way into the page, so that a file cannot put markup
// or script into the page that documents it, and "<@" left in a section is
// shown rather than expanded by the page's tag pass.
//
// Ownership: one object serves one <@DOCS> tag (made, loaded, generated,
// destroyed on the request thread under the process-wide lock). A file
// taken from the application-file cache holds one use until the destructor
// gives it back, also when Load refused it as enveloped; the request's own
// file is borrowed and never given back. The file is only read.
//
// Page fragments are built by appending to the caller's output; templates
// are filled slot by slot in order ("___" marks a slot), never by editing
// a text in place, so a page costs time linear in its size.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "base/Text.h"
#include "threads/Threads.h"

class TClassDef;
class TMethodDef;
class TQueryApplication;
class TQuerySpecification;
class TQueryThread;
class TZarvoFile;
struct TActionNode;

class TQueryDocs {
public:
    TQueryDocs() = default;
    TQueryDocs(const TQueryDocs&) = delete;
    TQueryDocs& operator=(const TQueryDocs&) = delete;
    // Gives a file taken from the cache back to it.
    virtual ~TQueryDocs();

    // 0, or -101 when the file cannot be had or is enveloped: the loaded
    // file does not say whether its envelope was run-only or protected, and
    // neither kind may show its actions. An empty path
    // describes the request's own application file; any other path is an
    // application-file name resolved as the request resolves the files it
    // runs (the same confinement: a name that climbs out is refused).
    // Errors the cache reports while looking are not kept: a failed load
    // is silent.
    int16_t Load(const CText& path, TQueryThread* thread) REQUIRES(GetGlobalLock());
    // Appends the whole page to output. Nothing without a loaded file.
    void Generate(CText& output);

    // Sections and entries of one action; containers get neither.
    void WriteContentsEntry(const TQuerySpecification& action, CText& output) const;
    void WriteActionSection(const TQuerySpecification& action, CText& output) const;
    void WriteOutputsList(const TQuerySpecification& action, CText& output) const;

    // The section of the current class (set by Generate).
    CText WriteClassSection() const;
    // 1: the method index; 2: the method details.
    CText WriteMethods(int mode) const;
    // 1: the variable names; 2: nothing.
    CText WriteInstanceVariables(int mode) const;

    // The label shown for an action kind ("Search", "Branch", ...).
    static const char* GetKindLabel(const TQuerySpecification& action);
    static const char* GetTypeWord(uint32_t dataType);
    static const char* GetDirectionWord(uint32_t direction);
    // "<CENTER>word</CENTER>"; code 0: the first four characters of text,
    // read as a code.
    static void AppendOperatorWord(const CText& text, CText& output, uint32_t code);

    // Appends templ with its slots ("___") filled by values in order; a
    // missing value leaves its slot empty.
    static void AppendFilled(CText& output, const char* templ,
                             std::initializer_list<CText> values);
    // Text from the file made safe for the page: & < > " become entities,
    // and with blanks set every blank becomes &nbsp; (outputs keep their
    // spacing visible).
    static CText Encode(const CText& text, bool blanks = false);

private:
    void WriteMethodDetails(const TMethodDef& method, CText& output) const;

    TZarvoFile* m_file = nullptr;
    // Equal to m_file when the request's own file is described.
    TZarvoFile* m_ownFile = nullptr;
    TQueryApplication* m_application = nullptr;
    // Empty for the request's own file.
    CText m_path;
    // The class whose section is being written; null outside class sections.
    const TClassDef* m_currentClass = nullptr;
};
