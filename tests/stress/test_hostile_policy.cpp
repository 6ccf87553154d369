// Random policy texts through the real store format, seeded and repeatable (the seed is
// printed; ZED_POLICY_SEED=N repeats a run): entries longer than the entry limit and than a
// token, only separators and blanks, huge counts, unpaired surrogates and noncharacters,
// an embedded NUL, an odd byte count. Every load is checked against the policy's rules
// written over the text, and the heaps against writes outside a block. Some of the texts
// also go through zmrIFF05 of the DLL, loaded afresh for each so that its refresh runs,
// whose answers for probe extensions must follow the list that the rules give.
#include "HostilePaths.h"

#include "policy/PolicyFuncs.h"
#include "policy/PolicyLock.h"
#include "store/SecureStoreWriter.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"
#include "support/ZedDll.h"

#include "common/Handles.h"

#include "SharedValues.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <wctype.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace zedtest;

namespace {

const unsigned DEFAULT_SEED = 20241223;
const int ROUNDS = 400;
const int ROUNDS_THROUGH_THE_DLL = 40;  // every tenth round
const size_t TOKEN_MAX_CCH = TOKENIZER_TOKEN_CCH - 1;
const DWORD UNTOUCHED = 0xDEADBEEF;

unsigned PolicySeed()
{
    wchar_t szSeed[32];
    DWORD cch = GetEnvironmentVariableW(L"ZED_POLICY_SEED", szSeed, 32);
    unsigned nSeed = cch > 0 && cch < 32 ? static_cast<unsigned>(wcstoul(szSeed, NULL, 10)) : DEFAULT_SEED;
    printf("policy texts seed %u (ZED_POLICY_SEED=%u repeats the run)\n", nSeed, nSeed);
    return nSeed;
}

// --- The rules of the policy text, written over the text as the store delivers it.

std::wstring Trimmed(const std::wstring& text)
{
    size_t first = 0, last = text.size();
    while (first < last && iswspace(text[first])) ++first;
    while (last > first && iswspace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

struct SPolicyLists {
    std::vector<std::wstring> extensions;
    std::vector<std::wstring> others;
};

// The text ends at the block's end or at its first NUL; a last odd byte is the low half of
// a character. Entries are cut at ";"; a token holds at most 8191 characters, an entry 259.
SPolicyLists ModelLoad(const std::string& block)
{
    std::wstring text;
    for (size_t i = 0; i < block.size(); i += 2) {
        wchar_t ch = static_cast<unsigned char>(block[i]);
        if (i + 1 < block.size()) ch = static_cast<wchar_t>(ch | static_cast<unsigned char>(block[i + 1]) << 8);
        if (ch == L'\0') break;
        text += ch;
    }
    SPolicyLists stLists;
    size_t ofs = 0;
    while (ofs <= text.size()) {
        size_t ofsEnd = text.find(L';', ofs);
        if (ofsEnd == std::wstring::npos) ofsEnd = text.size();
        std::wstring entry =
            Trimmed(Trimmed(text.substr(ofs, std::min(ofsEnd - ofs, TOKEN_MAX_CCH))).substr(0, POLICY_ENTRY_MAX_CCH));
        if (!entry.empty()) (entry[0] == L'.' ? stLists.extensions : stLists.others).push_back(entry);
        ofs = ofsEnd + 1;
    }
    return stLists;
}

// --- The texts.

class CPolicyTexts {
public:
    explicit CPolicyTexts(unsigned nSeed) : m_rng(nSeed) {}

    unsigned Below(unsigned n) { return n == 0 ? 0 : static_cast<unsigned>(m_rng() % n); }

    // A block's bytes: UTF-16LE text, sometimes with a NUL and more behind it, or a last odd byte.
    std::string Block(bool bHuge)
    {
        std::wstring text;
        if (bHuge) {
            for (unsigned n = 20000 + Below(20000); n > 0; --n) text += Extension() + L";";
        } else if (Below(10) == 0) {
            for (unsigned n = Below(200); n > 0; --n) text += Below(3) ? L";" : Blanks();
        } else {
            for (unsigned n = Below(40); n > 0; --n) text += Entry() + (Below(8) ? L";" : L";;");
            if (Below(2) && !text.empty()) text.pop_back();  // no ";" at the end
        }
        std::string block = Utf16Bytes(text);
        switch (Below(8)) {
            case 0:
                block += Utf16Bytes(std::wstring(1, L'\0') + Entry() + L";.behind");
                break;
            case 1:
                block += static_cast<char>('A' + Below(26));
                break;
            default:
                break;
        }
        return block;
    }

private:
    std::wstring Blanks()
    {
        const wchar_t szBlanks[] = L" \t\r\n\v\f\x3000\xA0";
        std::wstring blanks;
        for (unsigned n = Below(4); n > 0; --n) blanks += szBlanks[Below(sizeof(szBlanks) / sizeof(wchar_t) - 1)];
        return blanks;
    }
    wchar_t Odd()
    {
        const wchar_t szOdd[] = {0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFE, 0xFFFF, 0x0001,
                                 0x001F, 0x00E9, 0x65E5, 0xFEFF, L'.',   L'\\',  L'/'};
        return szOdd[Below(sizeof(szOdd) / sizeof(szOdd[0]))];
    }
    std::wstring Word(size_t cch)
    {
        std::wstring word;
        for (size_t i = 0; i < cch; ++i)
            word += Below(6) == 0 ? Odd() : static_cast<wchar_t>((Below(2) ? L'a' : L'A') + Below(26));
        return word;
    }
    std::wstring Extension() { return L"." + Word(1 + Below(6)); }
    std::wstring Entry()
    {
        switch (Below(12)) {
            case 0:
                return Blanks();
            case 1:
                return L".";
            case 2:
                return Blanks() + Extension() + std::wstring(200 + Below(200), L'x') +
                       Blanks();  // over the entry limit
            case 3:
                return Blanks() + Word(TOKEN_MAX_CCH - 5 + Below(20)) + Blanks();  // about a token's limit
            case 4:
                return std::wstring(TOKEN_MAX_CCH + Below(10), L' ') + L".far";  // blanks fill the token
            case 5:
                return Blanks() + Word(1 + Below(12)) + Blanks();
            default:
                return Blanks() + Extension() + Blanks();
        }
    }

    std::mt19937 m_rng;
};

// The store the agent would write around a block: encrypted and marked, or plain and marked
// for an odd byte count, which the reader takes as plain.
std::string StoreOf(const std::string& block)
{
    return StoreImage(block, ZED_ADE_STORE_KEY, block.size() % 2 == 1 ? SSW_MARK : SSW_MARK | SSW_ENCRYPT);
}

bool HeapsIntact()
{
    HANDLE ahHeaps[64];
    DWORD cHeaps = GetProcessHeaps(64, ahHeaps);
    for (DWORD i = 0; i < cHeaps && i < 64; ++i) {
        if (!HeapValidate(ahHeaps[i], 0, NULL)) return false;
    }
    return true;
}

std::wstring ListOf(const SPolicyLists& stLists)
{
    std::wstring list;
    for (const std::wstring& extension : stLists.extensions) list += extension + L";";
    return list;
}

// zmrIFF05's answer for a missing source with this extension, by the list: a listed one
// is requested and fails for the missing file.
DWORD ExpectedForProbe(const std::wstring& source, const std::wstring& list)
{
    DWORD dwAnswer = zedstress::ExpectedExtensionAnswer(source.c_str(), list);
    return dwAnswer == IFERR_SUCCESS ? IFERR_FILE_NOT_FOUND : dwAnswer;
}

class HostilePolicyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDeRuz();
        // The lock exists and is free, so that every load takes it at once.
        wchar_t szLock[OBJECT_NAME_CCH];
        ASSERT_TRUE(GetPolicyLockName(szLock));
        m_hLock.Reset(CreateMutexW(NULL, FALSE, szLock));
        m_dir = ScratchDir(L"hostile_policy");
    }
    void TearDown() override { ResetDeRuz(); }

    // Each extension of the list, its upper-cased form and a form with a changed letter,
    // as the extensions of missing files. A store that does not load leaves the policy
    // unavailable for every one.
    void ProbeThroughTheDll(int nRound, const SPolicyLists& stLists, bool bLoads, CPolicyTexts* pTexts)
    {
        DeleteFileW(AdeCachePath().c_str());  // the refresh copies the new master over it
        ZedDll clsDll;
        ASSERT_TRUE(clsDll.Load());
        std::wstring list = ListOf(stLists);
        std::vector<std::wstring> extensions;
        for (size_t i = 0; i < stLists.extensions.size() && extensions.size() < 30; i += 1 + pTexts->Below(50)) {
            std::wstring extension = stLists.extensions[i];
            extensions.push_back(extension);
            for (wchar_t& ch : extension) ch = towupper(ch);
            extensions.push_back(extension);
            extension.back() = static_cast<wchar_t>(extension.back() ^ 1);
            extensions.push_back(extension);
        }
        extensions.push_back(L".zz");
        for (const std::wstring& extension : extensions) {
            std::wstring source = m_dir + L"\\probe" + extension;
            DWORD dwStatus = UNTOUCHED;
            int nResult = clsDll.pfnIFF05(source.c_str(), (m_dir + L"\\out.doc").c_str(), &dwStatus);
            DWORD dwExpected = bLoads ? ExpectedForProbe(source, list) : IFERR_POLICY_UNAVAILABLE;
            if (bLoads) ++(dwExpected == IFERR_FILE_NOT_FOUND ? m_nTargets : m_nNotTargets);
            if (nResult != 0 || dwStatus != dwExpected) {
                ADD_FAILURE() << "round " << nRound << ": zmrIFF05 for the extension \"" << Narrow(extension)
                              << "\" gave " << nResult << " status " << dwStatus << ", not " << dwExpected;
            }
        }
    }

    CHandle m_hLock;
    std::wstring m_dir;
    int m_nTargets = 0, m_nNotTargets = 0;  // probes by the answer they must get
};

TEST_F(HostilePolicyTest, EveryTextLoadsAsItsRulesSayAndTheExportFollows)
{
    const unsigned nSeed = PolicySeed();
    CPolicyTexts clsTexts(nSeed);
    const std::wstring path = m_dir + L"\\store.dat";
    CPolicyFuncsEx clsPolicy;  // one object for every load, as the process has one
    int nFailures = 0, nExtensions = 0, nOthers = 0;
    for (int nRound = 0; nRound < ROUNDS; ++nRound) {
        bool bHuge = nRound == ROUNDS / 3 || nRound == 2 * ROUNDS / 3;
        std::string block = clsTexts.Block(bHuge);
        std::string image = StoreOf(block);
        ASSERT_FALSE(image.empty()) << "round " << nRound;
        WriteBytes(path, image);
        SPolicyLists stExpected = ModelLoad(block);
        nExtensions += static_cast<int>(stExpected.extensions.size());
        nOthers += static_cast<int>(stExpected.others.size());

        // A block of no bytes is no block: the load fails, and leaves both lists empty.
        bool bLoaded = clsPolicy.LoadADEPolicy(path.c_str(), 0) != FALSE;
        bool bRight = bLoaded == !block.empty() && ListItems(clsPolicy.GetAdeExtList()) == stExpected.extensions &&
                      ListItems(clsPolicy.GetAdeEtcList()) == stExpected.others;
        if (!bRight && ++nFailures <= 10) {
            ADD_FAILURE() << "seed " << nSeed << " round " << nRound << ": loaded " << bLoaded << ", "
                          << ListItems(clsPolicy.GetAdeExtList()).size() << " extensions and "
                          << ListItems(clsPolicy.GetAdeEtcList()).size() << " others, not "
                          << stExpected.extensions.size() << " and " << stExpected.others.size();
        }
        if (nRound % 50 == 0 || bHuge) {
            EXPECT_TRUE(HeapsIntact()) << "round " << nRound;
        }

        if (nRound % (ROUNDS / ROUNDS_THROUGH_THE_DLL) == 0 || bHuge) {
            WriteBytes(AdeMasterPath(), image);
            ProbeThroughTheDll(nRound, stExpected, !block.empty(), &clsTexts);
        }
    }
    EXPECT_TRUE(HeapsIntact());
    EXPECT_EQ(0, nFailures) << "seed " << nSeed;
    // The texts must reach both lists, or the rounds prove little.
    EXPECT_GT(nExtensions, ROUNDS);
    EXPECT_GT(nOthers, ROUNDS / 4);
    EXPECT_GT(m_nTargets, ROUNDS_THROUGH_THE_DLL);
    EXPECT_GT(m_nNotTargets, ROUNDS_THROUGH_THE_DLL);
}

}  // namespace
