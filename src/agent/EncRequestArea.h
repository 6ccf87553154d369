// Addressing the fields of one slot in a mapped view of the agent's request area, for the
// library and for whatever takes the agent's place.
#pragma once

#include "agent/AgentContract.h"

// Slot dwSlot's element of a field; the view must hold ENC_AREA_BYTES bytes.
inline BYTE* EncSlotElement(void* pArea, const SEncAreaField& stField, DWORD dwSlot)
{
    return static_cast<BYTE*>(pArea) + stField.dwOffset + static_cast<SIZE_T>(dwSlot) * stField.cbStride;
}

// The 32-bit fields (dwaSlotState, dwaSlotStatus); volatile, since other processes write them.
inline volatile DWORD* EncSlotDword(void* pArea, const SEncAreaField& stField, DWORD dwSlot)
{
    return reinterpret_cast<volatile DWORD*>(EncSlotElement(pArea, stField, dwSlot));
}

// The wide-text fields, stField.cElements characters each.
inline wchar_t* EncSlotText(void* pArea, const SEncAreaField& stField, DWORD dwSlot)
{
    return reinterpret_cast<wchar_t*>(EncSlotElement(pArea, stField, dwSlot));
}
