/*
 * Turns a tag into a placeholder in two steps: first the place is checked (expansion mode, action
 * kind, executor, connection), then the attributes are read, expanded and used. The variable's
 * value passes through out: filled from the application, recorded with the executor and handed to
 * the connection's BindParameter. A false return leaves the tag unexpanded, and the checks come
 * first so that a tag in the wrong place binds nothing.
 */
#include "dbactions/BindTag.h"

#include "appfiles/QueryAction.h"
#include "base/Text.h"
#include "datasources/DataSource.h"
#include "dbactions/DirectGenerator.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/TagIterator.h"
#include "metatags/TagTable.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"

uint32_t BindDataTypeCode(const CText& dataType)
{
    static constexpr struct {
        const char* name;
        uint32_t code;
    } kTypes[] = {
        {"INTEGER", FourCharCode("long")},  {"VARCHAR", FourCharCode("vcha")},
        {"CHAR", FourCharCode("text")},     {"FLOAT", FourCharCode("dobl")},
        {"REAL", FourCharCode("dobl")},     {"NUMERIC", FourCharCode("deci")},
        {"DECIMAL", FourCharCode("deci")},  {"TIMESTAMP", FourCharCode("tims")},
        {"TIME", FourCharCode("time")},     {"DATE", FourCharCode("date")},
    };
    for (const auto& type : kTypes) {
        if (dataType.IsEqualString(type.name))
            return type.code;
    }
    return FourCharCode("vcha");
}

uint32_t BindDirection(const CText& bindType)
{
    if (bindType.IsEqualString("OUT"))
        return 1;
    if (bindType.IsEqualString("IN/OUT"))
        return 2;
    return 0;
}

bool BindTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode, bool*,
             bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    if (mode != kExpandNormal)
        return false;
    // The placeholder is never encoded.
    *htmlEncode = false;
    *sqlEncode = false;
    TQueryApplication* app = thread->Server();
    TDataSource* connection = thread->connection;
    // The cast gives null for no generator and for one of another class, so one test below covers
    // both.
    auto* executor = dynamic_cast<TSQLCustomGenerator*>(thread->currentGenerator);
    if (app == nullptr || thread->currentAction == nullptr ||
        thread->currentAction->GetTypeCode() != kActionCustom || connection == nullptr ||
        executor == nullptr)
        return false;

    // Attribute texts may hold meta tags themselves, so each is expanded before use.
    auto read = [&](int32_t attribute) REQUIRES(GetGlobalLock()) {
        CText value;
        tag->GetAttribute(&AttributeKeyword(attribute), 0, &value, false);
        thread->ExpandMetaTags(&value, kExpandToEnd, mode, false, false, false);
        return value;
    };
    const CText name = read(kAttrNAME);
    const CText scope = read(kAttrSCOPE);
    const CText bindType = read(kAttrBINDTYPE);
    const CText dataType = read(kAttrDATATYPE);
    const CText precision = read(kAttrPRECISION);
    const CText scale = read(kAttrSCALE);
    // Nothing has been recorded or bound up to here, so the tag can still be refused.
    if (name.IsEmpty())
        return false;

    out->Empty();
    app->GetVariableText(thread, name, scope, *out);
    if (out->IsEmpty())
        out->AssignChar(' ');
    // Recorded before binding, because out carries the value only until the placeholder takes its
    // place.
    executor->AddBoundVariable(name, scope, *out);
    return connection->BindParameter(*out, BindDataTypeCode(dataType), BindDirection(bindType),
                                     precision.ToULong(), scale.ToULong(), &name);
}

void RegisterBindTag()
{
    RegisterTagHandler(kTagBIND, BindTag);
}
