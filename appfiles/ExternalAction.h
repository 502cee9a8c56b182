// The base of the actions that call out of the server: the command-line
// action ("CommandLineAction"), the AppleEvent form of it
// ("AppleEventAction") and the external-DLL action ("ExternalDLLAction").
//
//   CExternalParameter(Array)    the ordered name/value pairs of an action
//   TExternalQuerySpecification  command or target text, event codes, kind
//                                and the pairs; its element, legacy
//                                sections, properties, copy and comparison
//
// The concrete classes (datasources/UnixQueryAction.h,
// appfiles/ExternalDllAction.h) add their data source and executor and call
// this base for everything else.
//
// Ownership: the action owns its Command and its parameter array; the array
// owns its texts. Like every action it is only read once loaded (see
// QueryAction.h); executors take copies through the accessors at each run.
#pragma once

#include <cstdint>
#include <vector>

#include "appfiles/QueryAction.h"
#include "base/Text.h"

// Kind codes: which of the three external actions an action is. kKindMac is
// the value of a new action, which older files may still carry.
inline constexpr uint32_t kExternalKindCommandLine = FourCharCode("aevx");
inline constexpr uint32_t kExternalKindAppleEvent = FourCharCode("aevt");
inline constexpr uint32_t kExternalKindDll = FourCharCode("exev");
inline constexpr uint32_t kExternalKindMac = FourCharCode("mac ");
// An event code not yet chosen.
inline constexpr uint32_t kExternalUnknownCode = FourCharCode("????");

// Legacy section tags: one parameter section per layout, and the kind.
inline constexpr uint32_t kSectionExternalDll = FourCharCode("exev");
inline constexpr uint32_t kSectionExternalCommand = FourCharCode("aevx");
inline constexpr uint32_t kSectionExternalEvent = FourCharCode("aevt");
inline constexpr uint32_t kSectionExternalKind = FourCharCode("plat");

// Property ids of the external actions (parameter indexes count from 1).
enum : int32_t {
    kPropertyExternalCommand = 114,
    kPropertyExternalEventClass = 115,
    kPropertyExternalEventCode = 116,
    kPropertyExternalName = 117,
    kPropertyExternalValue = 118,
};

// One pair: an environment variable or event parameter (Name and Value), or
// a DLL call argument (Value only; Name empty).
struct CExternalParameter {
    CText Name;
    CText Value;
};

// The pairs of an action in file order. It owns its texts.
class CExternalParameterArray {
public:
    uint32_t GetCount() const { return static_cast<uint32_t>(m_items.size()); }
    // Pair i; i must be below GetCount().
    const CExternalParameter& GetAt(uint32_t i) const { return m_items[i]; }
    CExternalParameter& GetAt(uint32_t i) { return m_items[i]; }
    void Append(const CText& name, const CText& value) { m_items.push_back({name, value}); }
    // Frees every pair, last to first.
    void RemoveAll()
    {
        while (!m_items.empty())
            m_items.pop_back();
    }

private:
    std::vector<CExternalParameter> m_items;
};

class TExternalQuerySpecification : public TQuerySpecification {
public:
    // A new action: kind 'mac ', both codes '????', empty command and list.
    // The derived classes pass their own type code and size.
    explicit TExternalQuerySpecification(uint32_t typeCode = kActionCommandLine,
                                         uint32_t recordSize = sizeof(TExternalQuerySpecification));
    ~TExternalQuerySpecification() override;

    // Accessors of the executors and the documentation page.
    void GetCommand(CText& text) const { text.AssignText(Command); }
    // Makes parameters a copy of the pairs, same count and order.
    void GetParameters(CExternalParameterArray& parameters) const { parameters = Parameters; }
    uint32_t GetEventClass() const { return EventClass; }
    uint32_t GetEventCode() const { return EventCode; }
    uint32_t GetKind() const { return Kind; }
    void SetKind(uint32_t kind) { Kind = kind; }

    // Null target: a new TExternalQuerySpecification. Copies the fields and
    // every pair, then the base fields. Derived classes pass a new object of
    // their own class.
    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // The base comparison, then Command and the pairs exactly (names not
    // for a DLL action); the event codes only for an 'aevt' action; kinds
    // only matter when this one is 'aevt' and the other is neither 'aevt'
    // nor 'mac '.
    bool IsEqual(const TQuerySpecification& other) const override;

    // 'exev', 'aevx' and 'aevt' are parameter sections (the first non-empty
    // one fills the list); 'plat' holds Kind. -6 without a stream; a failed
    // read leaves Kind and the list unchanged and returns its status.
    int16_t ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                              uint32_t length) override;
    // The three parameter sections in that order, 'plat', then the base's.
    int16_t WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                std::vector<TSectionMapEntry>* map) override;

    // The base runs nothing and takes no data source; the derived classes
    // replace these with their own.
    bool AcceptsDataSource(TDataSource* connection, TQueryThread* thread) override;
    void Describe(CText& kind, CText& detail) const override;

    // After the base's ids: 114, then 115 and 116 for an 'aevt' action,
    // then per pair (117, i) and (118, i), or only (118, i) for a DLL
    // action. An empty list still yields its first list id once.
    int32_t NextProperty(int32_t& id, int32_t& index) override;
    bool IsValidProperty(int32_t id, int32_t index) const override;
    // 0, or -2 for a pair index past the list.
    int32_t GetProperty(CText& text, int32_t id, int32_t index) const override;
    int32_t SetProperty(const CText* text, int32_t id, int32_t index) override;

    // The element named by Kind (null for a kind outside the four), its
    // "Command" or "Target", the event codes for 'aevt' and 'mac ', and a
    // "ParameterList" (DLL) or "VariableList", always written.
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
    // The element name sets Kind; another name is -510 and reads nothing.
    // Pairs are appended to those already held.
    int16_t ReadXML(TXmlActionContext& context, const dom::Element& element) override;

    // One legacy parameter section: header (event codes little-endian,
    // 64-byte command, big-endian count) and the entries of the tag's
    // layout. Reading does nothing when the list already holds pairs and
    // takes only the entries that lie inside the section.
    virtual int16_t ReadParameterSection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                                         uint32_t length);
    virtual int16_t WriteParameterSection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                                          uint32_t& length);

    uint32_t EventClass = kExternalUnknownCode;
    uint32_t EventCode = kExternalUnknownCode;
    // The command line of a command-line action, the target of the others.
    CText Command;
    uint32_t Kind = kExternalKindMac;
    CExternalParameterArray Parameters;
};
