// The SPIN model of the request channel (model/channel.pml) takes its constants from
// model/constants.h: they must be the contract's, or the model checks another protocol.
// The order of the steps is compared with the sources by model/check-order.
#include "agent/AgentContract.h"
#include "agent/EncRequestArea.h"
#include "agent/EncryptRequest.h"

#include "AgentSimNames.h"

#include "../../model/constants.h"

#include <gtest/gtest.h>

TEST(ProtocolModel, SlotStatesAreTheContracts)
{
    EXPECT_EQ(static_cast<DWORD>(M_SLOT_FREE), ENC_SLOT_FREE);
    EXPECT_EQ(static_cast<DWORD>(M_SLOT_CLAIMED), ENC_SLOT_CLAIMED);
    EXPECT_EQ(static_cast<unsigned long>(M_SLOT_TAKEN), SLOT_TAKEN_BY_AGENT);
    // The agent's own state must be one the library never writes.
    EXPECT_NE(static_cast<DWORD>(M_SLOT_TAKEN), ENC_SLOT_FREE);
    EXPECT_NE(static_cast<DWORD>(M_SLOT_TAKEN), ENC_SLOT_CLAIMED);
    // The library writes 0 into dwaSlotStatus; the agent's mark differs from it.
    EXPECT_EQ(M_MARK_NONE, 0);
    EXPECT_EQ(static_cast<unsigned long>(M_MARK_ENCRYPTED), SLOT_STATUS_ENCRYPTED);
    EXPECT_NE(M_MARK_ENCRYPTED, M_MARK_NONE);
}

TEST(ProtocolModel, BoundsComeFromTheContract)
{
    EXPECT_EQ(static_cast<DWORD>(M_AREA_SLOTS), ENC_SLOT_COUNT);
    // Fewer slots than the model's requests, so that it reaches a full area, and at least
    // two, so that a slot is reused while another is held.
    EXPECT_GE(M_MODEL_SLOTS, 2);
    EXPECT_LT(M_MODEL_SLOTS, M_AREA_SLOTS);
    EXPECT_GE(M_MODEL_TICKS, 2);
    EXPECT_LE(static_cast<DWORD>(M_MODEL_TICKS), REPLY_EVENT_NAME_TRIES);
    EXPECT_EQ(static_cast<DWORD>(M_REPLY_WAIT_MS), AGENT_REPLY_WAIT_MS);
    EXPECT_EQ(static_cast<DWORD>(M_PLACE_WAIT_MS), AGENT_FREE_SLOT_WAIT_MS);
    // The model lets the agent give up a slot only once its requester's reply wait is over,
    // and a request is placed well inside that wait.
    EXPECT_LT(M_PLACE_WAIT_MS, M_REPLY_WAIT_MS);
}

TEST(ProtocolModel, StepsAreNumberedInOrder)
{
    // model/check-order reads these numbers as the order of the steps in the sources.
    const int aHost[] = {M_HOST_COPY,    M_HOST_OPEN,   M_HOST_MUTEX, M_HOST_REPLY_EVENT, M_HOST_FILL,
                         M_HOST_RELEASE, M_HOST_SIGNAL, M_HOST_WAIT,  M_HOST_CLOSE};
    for (size_t i = 0; i < sizeof(aHost) / sizeof(aHost[0]); ++i) EXPECT_EQ(aHost[i], static_cast<int>(i) + 1);
    const int aFill[] = {M_FILL_TARGET, M_FILL_HOST, M_FILL_REPLY};
    for (size_t i = 0; i < sizeof(aFill) / sizeof(aFill[0]); ++i) EXPECT_EQ(aFill[i], static_cast<int>(i) + 1);
    const int aAgent[] = {M_AGENT_MUTEX, M_AGENT_TAKE, M_AGENT_ANSWER, M_AGENT_RELEASE};
    for (size_t i = 0; i < sizeof(aAgent) / sizeof(aAgent[0]); ++i) EXPECT_EQ(aAgent[i], static_cast<int>(i) + 1);
    EXPECT_LT(M_CLAIM_WAIT, M_CLAIM_SLOT);
    EXPECT_LT(M_NAME_FORMAT, M_NAME_CREATE);
    EXPECT_LT(M_NAME_CREATE, M_NAME_RETRY);
    EXPECT_LT(M_TAKE_MARK, M_TAKE_WORK);
}
