// The actions of this subsystem that produce output or reach outside the
// server without a database: Assign, Presentation, Mail, Java, File, the
// external actions and Script. Each class carries its type code and record
// size; its own fields and executor come with its kind.
#pragma once

#include "appfiles/AssignAction.h"
#include "appfiles/ExternalAction.h"
#include "appfiles/ExternalDllAction.h"
#include "appfiles/FileAction.h"
#include "appfiles/JavaAction.h"
#include "appfiles/MailAction.h"
#include "appfiles/PresentationAction.h"
#include "appfiles/QueryAction.h"

// The Script action: a script with its language, the scope whose script
// context it runs in (empty or "Default": unscoped) and a Block flag. Its
// executor (datasources/ScriptGenerator.h) expands the script's tags, runs
// it and makes its value the action's one-cell results.
// Property id of the Script action's script text.
enum : int32_t { kPropertyScript = 130 };

class TScriptSpecification : public TQuerySpecification {
public:
    // Script language codes and their "Type" attribute texts.
    static constexpr uint32_t kJavaScript = FourCharCode("jscr");
    static constexpr uint32_t kVBScript = FourCharCode("vscr");
    static constexpr uint32_t kAppleScript = FourCharCode("ascr");

    TScriptSpecification() : TQuerySpecification(kActionScript, sizeof(TScriptSpecification)) {}

    uint32_t GetScriptType() const { return ScriptType; }
    void GetScript(CText& text) const { text.AssignText(Script); }
    void GetScope(CText& text) const { text.AssignText(Scope); }
    bool IsBlock() const { return Block; }

    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // The base comparison, the language and Block, and Script and Scope
    // with letter case counting.
    bool IsEqual(const TQuerySpecification& other) const override;
    // Sections 'flav' (language), 'scrp' (Script, only when not empty; read
    // back with every lone CR as CR LF), 'scop' (Scope, only when not
    // empty) and 'blok' (Block as 0 or 1). A failed read leaves the field.
    int16_t ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                              uint32_t length) override;
    int16_t WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                std::vector<TSectionMapEntry>* map) override;
    // After the base's ids 1 to 5: 130, the Script.
    int32_t NextProperty(int32_t& id, int32_t& index) override;
    bool IsValidProperty(int32_t id, int32_t index) const override;
    int32_t GetProperty(CText& text, int32_t id, int32_t index) const override;
    int32_t SetProperty(const CText* text, int32_t id, int32_t index) override;

    // datasources/ScriptGenerator.cpp: a TScriptQueryGenerator.
    TQueryGenerator* CreateGenerator(TQueryThread* thread, TDataSource* connection) override;
    void Describe(CText& kind, CText& detail) const override;
    // "ScriptAction": the "Type" and "Block" attributes, the "Script" and
    // "Scope" children. A "Type" outside the three languages is -510.
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
    int16_t ReadXML(TXmlActionContext& context, const dom::Element& element) override;

    uint32_t ScriptType = kJavaScript;
    CText Script;
    CText Scope;
    bool Block = false;
};

