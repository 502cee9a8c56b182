// Builds small action trees for the tests: a root container and actions
// appended under chosen parents, owned by a TZarvoFile or freed with the
// builder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "appfiles/ActionNode.h"
#include "appfiles/QueryAction.h"
#include "appfiles/QuerySpecificationServer.h"
#include "appfiles/ZarvoFile.h"
#include "base/DiskFile.h"
#include "server/QueryThread.h"

namespace appfiletest {

class TreeBuilder {
public:
    explicit TreeBuilder(const char* rootName = "ContainerSpecif__1")
    {
        m_root = NewNode(kActionContainer, rootName);
    }
    ~TreeBuilder() { DeleteActionTree(m_root); }
    TreeBuilder(const TreeBuilder&) = delete;
    TreeBuilder& operator=(const TreeBuilder&) = delete;

    TActionNode* Root() const { return m_root; }

    // A new action of the kind of code named name, appended under parent.
    TActionNode* Add(TActionNode* parent, uint32_t code, const char* name)
    {
        TActionNode* node = NewNode(code, name);
        TActionNode::AppendChild(node, parent);
        return node;
    }

    // Hands the tree to the caller, who then owns it.
    TActionNode* Release()
    {
        TActionNode* root = m_root;
        m_root = nullptr;
        return root;
    }

    // Hands the tree to file, which then owns it.
    void GiveTo(TZarvoFile& file)
    {
        for (TActionNode* n = m_root; n != nullptr; n = TActionNode::NextInSubtree(n, m_root))
            if (n->Action != nullptr)
                n->Action->SetOwnerFile(&file);
        file.SetActionTree(m_root);
        m_root = nullptr;
    }

private:
    TActionNode* NewNode(uint32_t code, const char* name)
    {
        TQuerySpecificationServer factory;
        TQuerySpecification* action = factory.CreateSpecification(code);
        action->SetName(CText(name));
        auto* node = new TActionNode(action);
        action->SetNode(node);
        return node;
    }

    TActionNode* m_root;
};

inline std::string Str(const CText& t)
{
    return std::string(t.GetString(), t.GetCharCount());
}

// The names of the actions of a subtree in pre-order.
inline std::vector<std::string> PreOrderNames(TActionNode* root)
{
    std::vector<std::string> names;
    for (TActionNode* n = root; n != nullptr; n = TActionNode::NextInSubtree(n, root))
        names.emplace_back(n->Action != nullptr ? n->Action->GetNameText().GetString() : "<none>");
    return names;
}

// Writes file to path (XML, or the chunk form); the status of WriteFile.
inline int16_t Save(TZarvoFile& file, const std::string& path, bool asXml = true,
                    bool runOnly = false)
{
    TDataFile stream;
    CText name(path.c_str());
    if (stream.Open(&name, kOpenReadWrite) != kDiskFileOk)
        return -1;
    int16_t status = file.WriteFile(&stream, runOnly, asXml);
    stream.Close();
    return status;
}

// Loads path as the document cache does.
inline std::unique_ptr<TZarvoFile> Load(const std::string& path, TQueryThread& request)
{
    TQuerySpecificationServer factory;
    return factory.LoadFile(CText(path.c_str()), &request);
}

}  // namespace appfiletest
