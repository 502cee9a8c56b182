// The link pass: every tree of a loaded file is checked once, before any
// request runs it.
#include <vector>

#include "appfiles/AppFileErrors.h"
#include "appfiles/QueryAction.h"
#include "appfiles/QuerySpecificationServer.h"
#include "appfiles/ZarvoFile.h"
#include "base/Log.h"
#include "server/QueryThread.h"

namespace {

// Link() answers only yes or no, so the error is picked from the action's type code alone. Kinds
// not listed get kErrorMayNotHaveChild; a new kind that can fail to link for another reason needs
// its own case here.
int16_t LinkFaultOf(uint32_t code)
{
    switch (code) {
    case kActionFor:
    case kActionBranchTrue:
    case kActionBranchFalse:
    case kActionNewRecordBuilder:
    case kActionObjectsLoop:
    case kActionGoto:
    case kActionGroup:
    case kActionIf:
    case kActionSearchBuilder:
    case kActionWhile: return kErrorMalformedAction;
    case kActionBranch: return kErrorBranchDestination;
    case kActionBreak: return kErrorBreakOutsideLoop;
    case kActionElseIf:
    case kActionElse: return kErrorElseWithoutIf;
    default: return kErrorMayNotHaveChild;
    }
}

// A fault goes on the request's error list; without a request (a file read
// outside any request) it is logged, and it still counts.
void ReportFault(TQueryThread* thread, int16_t error, const CText* name) REQUIRES(GetGlobalLock())
{
    if (thread != nullptr) {
        thread->ReportError(error, name);
        return;
    }
    if (IsLoggingOn()) {
        LogLinePrefix();
        LogMessage("ERROR", "Application file structure fault %d at action \"%s\"", error,
                   name != nullptr ? name->GetString() : "");
    }
}

}  // namespace

int16_t TQuerySpecificationServer::LinkActions(TZarvoFile* file, TQueryThread* thread)
{
    std::vector<TActionNode*> roots;
    // A file that holds classes may lack a tree of its own, and the null is then left out. With
    // neither, the null goes in as the one root and the loop below reports kErrorNullNode. Two
    // classes of three methods each give 2 * (2 + 3) = 10 roots, plus the file's own tree if it
    // has one.
    if (file->GetActionTree() != nullptr || file->GetClassList().empty())
        roots.push_back(file->GetActionTree());
    for (TClassDef& classDef : file->GetClassList()) {
        roots.push_back(classDef.On_Create.Body);
        roots.push_back(classDef.On_Destroy.Body);
        for (TMethodDef& method : classDef.Methods)
            roots.push_back(method.Body);
    }

    for (TActionNode* root : roots) {
        if (root == nullptr) {
            ReportFault(thread, kErrorNullNode, nullptr);
            return kErrorCorruptStructure;
        }
        if (root->Action == nullptr) {
            ReportFault(thread, kErrorEmptyNode, nullptr);
            return kErrorCorruptStructure;
        }
        // The root's action is read here, so the two null checks above must come first.
        if (!root->Action->IsContainer()) {
            ReportFault(thread, kErrorContainerExpected, &root->Action->GetNameText());
            return kErrorCorruptStructure;
        }
        // Every fault of one tree is reported; the pass stops before the next.
        int16_t result = kAppFileOk;
        for (TActionNode* node = root; node != nullptr; node = TActionNode::NextInSubtree(node, root)) {
            TQuerySpecification* action = node->Action;
            if (action == nullptr) {
                ReportFault(thread, kErrorEmptyNode, nullptr);
                result = kErrorCorruptStructure;
                // The loop's step still runs, so the walk goes on to the next node and later
                // faults of this tree are reported too.
                continue;
            }
            // The precise error goes to ReportFault; the caller of the pass learns only
            // kErrorCorruptStructure.
            if (!action->Link(file)) {
                ReportFault(thread, LinkFaultOf(action->GetTypeCode()), &action->GetNameText());
                result = kErrorCorruptStructure;
            }
        }
        if (result != kAppFileOk)
            return result;
    }
    return kAppFileOk;
}

TQuerySpecification* TQuerySpecificationServer::CreateSpecificationFromElement(
    const dom::Element& element) const
{
    return CreateSpecificationFromKind(element.getTagName(), element.getAttribute("Sig"));
}
