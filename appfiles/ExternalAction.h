// Stand-in: replaced when the external actions' base lands.
//
// TExternalQuerySpecification: the base of the external actions (command
// line, AppleEvent, external DLL): the target or command text, the kind code
// and the ordered (Name, Value) parameters. Only what the external-DLL action
// needs is here: the fields, the accessors and the reading of an
// "ExternalDLLAction" element's "Target" and "ParameterList".
//
// Ownership: the action owns its texts and parameters.
#pragma once

#include <cstdint>
#include <vector>

#include "appfiles/QueryAction.h"
#include "appfiles/XmlHelpers.h"
#include "base/Text.h"

// The parameters of an external action, in file order; each owns its Name
// and Value.
class CExternalParameterArray {
public:
    struct TParameter {
        CText Name;
        CText Value;
    };

    uint32_t GetCount() const { return static_cast<uint32_t>(items.size()); }
    void Append(const CText& name, const CText& value) { items.push_back({name, value}); }
    // Element i; i must be below GetCount.
    TParameter& ElementAt(uint32_t i) { return items[i]; }
    const TParameter& ElementAt(uint32_t i) const { return items[i]; }
    void RemoveAll() { items.clear(); }

private:
    std::vector<TParameter> items;
};

class TExternalQuerySpecification : public TQuerySpecification {
public:
    static constexpr uint32_t kKindCommandLine = FourCharCode("aevx");
    static constexpr uint32_t kKindAppleEvent = FourCharCode("aevt");
    static constexpr uint32_t kKindExternalDll = FourCharCode("exev");
    static constexpr uint32_t kKindNew = FourCharCode("mac ");

    TExternalQuerySpecification(uint32_t typeCode, uint32_t recordSize)
        : TQuerySpecification(typeCode, recordSize)
    {
    }

    void GetCommand(CText& text) const { text.AssignText(Command); }
    void GetParameters(CExternalParameterArray& array) const { array = Parameters; }
    uint32_t GetKind() const { return Kind; }
    void SetKind(uint32_t kind) { Kind = kind; }

    // Copies the external fields, then the base fields; null makes a new
    // base object.
    TQuerySpecification* Clone(TQuerySpecification* target) const override
    {
        if (target == nullptr)
            target = new TExternalQuerySpecification(GetTypeCode(), GetRecordSize());
        auto* copy = static_cast<TExternalQuerySpecification*>(target);
        copy->EventClass = EventClass;
        copy->EventCode = EventCode;
        copy->Command = Command;
        copy->Kind = Kind;
        for (uint32_t i = 0; i < Parameters.GetCount(); ++i)
            copy->Parameters.Append(Parameters.ElementAt(i).Name, Parameters.ElementAt(i).Value);
        return TQuerySpecification::Clone(target);
    }

    // "ExternalDLLAction" only: "Target" and the "ParameterItem" values.
    int16_t ReadXML(TXmlActionContext& context, const dom::Element& element) override
    {
        Kind = kKindExternalDll;
        ReadChildElementText(element, "Target", Command);
        dom::Element list = FindChildElement(element, "ParameterList");
        if (!list.IsNull()) {
            CChildElementIterator items(list, "ParameterItem");
            for (dom::Element item = items.First(); !item.IsNull(); item = items.Next()) {
                CText value;
                GetElementText(item, value);
                Parameters.Append(CText(), value);
            }
        }
        return TQuerySpecification::ReadXML(context, element);
    }

    // One legacy parameter section; the stand-in reads and writes nothing.
    virtual int16_t ReadParameterSection(TDiskFile* /*stream*/, uint32_t /*tag*/,
                                         uint32_t /*offset*/, uint32_t /*length*/)
    {
        return 0;
    }
    virtual int16_t WriteParameterSection(TDiskFile* /*stream*/, uint32_t /*tag*/,
                                          uint32_t /*offset*/, uint32_t& length)
    {
        length = 0;
        return 0;
    }

    uint32_t EventClass = FourCharCode("????");
    uint32_t EventCode = FourCharCode("????");
    CText Command;
    uint32_t Kind = kKindNew;
    CExternalParameterArray Parameters;
};
