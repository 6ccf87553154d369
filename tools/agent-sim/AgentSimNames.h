// The stand-in's own objects, shared by agent-sim and whoever starts it (tests, the demo):
// it signals the ready event once the agent's objects exist, and exits when the stop
// event is signalled. Both are manual-reset events.
#pragma once

constexpr wchar_t AGENT_SIM_READY_EVENT[] = L"Global\\ZedAgentSim.Ready";
constexpr wchar_t AGENT_SIM_STOP_EVENT[] = L"Global\\ZedAgentSim.Stop";
// An auto-reset event that the stand-in creates with --service or --journal: each signal
// writes the markers of every session into its journal ("markers begin N" ... "markers end
// N"). Users may only signal it and wait for it.
constexpr wchar_t AGENT_SIM_LIST_MARKERS_EVENT[] = L"Global\\ZedAgentSim.ListMarkers";

constexpr wchar_t AGENT_SIM_EXE[] = L"agent-sim.exe";

enum {
    AGENT_SIM_EXIT_OK = 0,
    AGENT_SIM_EXIT_FAILED = 1,  // one of its duties could not be done
    AGENT_SIM_EXIT_USAGE = 2,   // wrong options
};

// How the stand-in encrypts a file: this DRM header, then every byte of the original
// XOR-ed with the key.
constexpr char AGENT_SIM_DRM_HEADER[] = "<## ZEMRA DRM FILE - VER1.00 ##>";
constexpr unsigned char AGENT_SIM_XOR_KEY = 0x5A;

// A state of dwaSlotState that the library never writes: the agent has taken the slot.
// A restarted agent finds its slots so and does not encrypt their files twice.
constexpr unsigned long SLOT_TAKEN_BY_AGENT = 2;
// dwaSlotStatus of a taken slot whose file is encrypted whole (the library writes 0 there).
constexpr unsigned long SLOT_STATUS_ENCRYPTED = 1;
