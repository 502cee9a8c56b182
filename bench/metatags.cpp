// Meta tag expansion of a 100 KB page holding 2,000 tags of a trivial
// handler, against a plain copy of the same text; and the trie lookup of
// every name of the tag table.

#include <benchmark/benchmark.h>

#include <string>

#include "base/Text.h"
#include "metatags/KeywordTexts.h"
#include "metatags/TagTrie.h"
#include "server/QueryThread.h"

namespace {

bool Trivial(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*, TQueryThread*)
{
    out->AssignString("value");
    return true;
}

constexpr int kTags = 2000;
constexpr size_t kPageSize = 100 * 1024;

const CText& Page()
{
    static const CText page = [] {
        const std::string tag = "<@BENCHTAG NAME=x>";
        const size_t filler = kPageSize / kTags - tag.size();
        std::string s;
        for (int i = 0; i < kTags; ++i) {
            for (size_t k = 0; k < filler; ++k)
                s += static_cast<char>('a' + (i + k) % 26);
            s += tag;
        }
        CText text;
        text.AssignBytes(s.data(), static_cast<uint32_t>(s.size()));
        return text;
    }();
    return page;
}

void Setup()
{
    static bool done = false;
    if (done)
        return;
    LoadKeywordTexts();
    g_TagTrie.Insert(CText("@BENCHTAG"), Trivial);
    done = true;
}

void BM_ExpandPage(benchmark::State& state)
{
    Setup();
    TQueryThread request;
    for (auto _ : state) {
        CText text(Page());
        request.ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, true, true, false);
        benchmark::DoNotOptimize(text.GetString());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * Page().GetCharCount());
}
BENCHMARK(BM_ExpandPage);

void BM_CopyPage(benchmark::State& state)
{
    for (auto _ : state) {
        CText text(Page());
        benchmark::DoNotOptimize(text.GetString());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * Page().GetCharCount());
}
BENCHMARK(BM_CopyPage);

void BM_TrieLookupAllNames(benchmark::State& state)
{
    Setup();
    for (auto _ : state) {
        int found = 0;
        for (int32_t index = 1; index <= kTagKeywordCount; ++index) {
            const CText& name = TagKeyword(index);
            const CTagTrieEntry* entry = g_TagTrie.Walk(name.GetString(), name.GetCharCount());
            found += entry != nullptr && entry->name.IsEqualText(name);
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kTagKeywordCount);
}
BENCHMARK(BM_TrieLookupAllNames);

}  // namespace
