#include "support/StoreFixture.h"

#include "support/TestEnv.h"

#include "agent/AgentContract.h"
#include "policy/PolicyStoreWriter.h"
#include "store/Md5.h"
#include "store/SecureStoreWriter.h"

#include "SharedValues.h"

#include <string.h>

namespace zedtest {

std::wstring AdeHeaderText()
{
    wchar_t szText[SECURE_STORE_HEADER_TEXT_CCH];
    CPolicyFuncsEx::FormatAdeHeaderText(szText);
    return szText;
}

std::string Utf16Bytes(const std::wstring& text)
{
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

std::string StoreImage(const std::string& content, const char* pszKey, DWORD dwFlags, const std::wstring& headerText)
{
    DWORD cbStore = GetSecureStoreSize(static_cast<DWORD>(content.size()), dwFlags);
    std::string image(cbStore, '\0');
    // A size of 0 means refusal and must be tested first, before the writer is given a pointer
    // into an empty image.
    if (cbStore == 0 ||
        !ComposeSecureStore(headerText.c_str(), pszKey, dwFlags, content.data(), static_cast<DWORD>(content.size()),
                            reinterpret_cast<BYTE*>(&image[0]), cbStore))
        return std::string();
    return image;
}

DWORD GetField(const std::string& image, size_t ofs)
{
    DWORD dw = 0;
    // memcpy reads the field at whatever alignment the string's buffer has. A field that runs past
    // the end reads as 0.
    if (ofs + sizeof(dw) <= image.size()) memcpy(&dw, image.data() + ofs, sizeof(dw));
    return dw;
}

void SetField(std::string* pImage, size_t ofs, DWORD dwValue)
{
    if (ofs + sizeof(dwValue) <= pImage->size()) memcpy(&(*pImage)[ofs], &dwValue, sizeof(dwValue));
}

void FixDigest(std::string* pImage)
{
    // An image without a whole header has no room for the digest and is left as it is.
    if (pImage->size() < SECURE_STORE_HEADER_BYTES) return;
    Md5Context stMd5;
    Md5Init(&stMd5);
    Md5Update(&stMd5, pImage->data() + SECURE_STORE_HEADER_BYTES,
              static_cast<uint32_t>(pImage->size() - SECURE_STORE_HEADER_BYTES));
    Md5Final(reinterpret_cast<uint8_t*>(&(*pImage)[SS_OFS_DIGEST]), &stMd5);
}

std::string PlantedPlainStore(const std::string& genuineImage, const std::wstring& text)
{
    std::string content = Utf16Bytes(text);
    // UTF-16 text has an even byte count, so two zero bytes are enough to leave a multiple of 8: 4
    // characters make 8 bytes, padded to 10. Empty text becomes 2 bytes.
    if (content.size() % 8 == 0) content += std::string(2, '\0');
    std::string image = StoreImage(content, NULL, 0);
    // The mark lies in the header, outside the bytes that the digest covers, so copying it does
    // not call for FixDigest.
    image.replace(SS_OFS_MARK, 8, genuineImage.substr(SS_OFS_MARK, 8));
    return image;
}

std::string CorruptedBlock(const std::string& image)
{
    std::string corrupted = image;
    // XOR with a nonzero value is sure to change the byte. The image must hold at least 3 bytes.
    corrupted[corrupted.size() - 3] ^= 0x5A;
    return corrupted;
}

std::wstring AdeMasterPath()
{
    return PolicyDir() + L"\\" + POLICY_STORE_FILE;
}

std::wstring AdeCachePath()
{
    return DeRuzDir() + L"\\" + POLICY_CACHE_FOLDER + L"\\" + POLICY_CACHE_FILE;
}

bool WriteAdeStore(const std::wstring& path, const std::wstring& text)
{
    return WritePolicyStore(path.c_str(), text.c_str(), ZED_ADE_STORE_KEY, TRUE) != FALSE;
}

std::vector<std::wstring> ListItems(const CPolicyList& clsList)
{
    std::vector<std::wstring> items;
    for (const wchar_t* p = clsList.First(); p != NULL; p = clsList.Next(p)) items.push_back(p);
    return items;
}

}  // namespace zedtest
