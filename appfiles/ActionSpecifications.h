// The actions of this subsystem that produce output or reach outside the
// server without a database: Assign, Presentation, Mail, Java, File, the
// external actions and Script. Each class carries its type code and record
// size; its own fields and executor come with its kind.
#pragma once

#include "appfiles/AssignAction.h"
#include "appfiles/FileAction.h"
#include "appfiles/MailAction.h"
#include "appfiles/QueryAction.h"

class TPresentationSpecification : public TQuerySpecification {
public:
    TPresentationSpecification() : TQuerySpecification(kActionPresentation, sizeof(TPresentationSpecification)) {}
};

class TJavaQuerySpecification : public TQuerySpecification {
public:
    TJavaQuerySpecification() : TQuerySpecification(kActionJava, sizeof(TJavaQuerySpecification)) {}
};

// The Script action: a script with its language, the scope whose script
// context it runs in (empty or "Default": unscoped) and a Block flag. Its
// executor (datasources/ScriptGenerator.h) expands the script's tags, runs
// it and makes its value the action's one-cell results.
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

// The external actions' base and the External DLL action have headers of
// their own.
#include "appfiles/ExternalAction.h"
#include "appfiles/ExternalDllAction.h"
