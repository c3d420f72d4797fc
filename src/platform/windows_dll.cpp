// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The DLL's start-up: DllMain, and in the 32-bit build the registration of the DLL's unwind
// tables with its own unwinder where a GCC runtime DLL that the host loaded first has taken
// them. Without it, an exception thrown and caught inside the DLL (a failed allocation,
// which the library turns into its result code) would find no handler and end the host.
#include "platform/windows_start.h"

#include <cstddef>
#include <windows.h>

// The 32-bit build's unwinder reads DWARF tables, which it must be told of; the 64-bit
// build's is the system's (SEH), which needs no such registration.
#if !defined(__SEH__)
// The C++ runtime and its unwinder are linked into the DLL. The start-up code registers
// the DLL's unwind tables with a copy of the GCC runtime DLL that the host has loaded
// already, where there is one, rather than with the DLL's own unwinder, which would then
// find no handler for an exception inside the DLL and abort the host. So when the DLL's
// unwinder does not know its own code, the tables are registered with it as well: they are
// the section that the host's copy finds them in.
extern "C" {
struct unwind_bases {
    void* text;
    void* data;
    void* function;
};
const void* _Unwind_Find_FDE(void* address, unwind_bases* bases);
void __register_frame_info(const void* tables, void* object);
}

namespace {

constexpr char HOST_GCC_RUNTIME[] = "libgcc_s_dw2-1.dll";

using find_fde_function = const void* (*)(void*, unwind_bases*);

// The unwinder's record of one registered set of tables (its "struct object"): at most
// seven pointer-sized fields, the three bases, the tables, their sort state, an end pointer
// on some targets and the link to the next record. Twice that leaves room for a later
// runtime's.
constexpr std::size_t UNWINDER_RECORD_FIELDS = 7;
void* own_unwinder_record[2 * UNWINDER_RECORD_FIELDS];

// The section of `module`'s image that holds `address`; null when none does.
const char* section_holding(HINSTANCE module, const void* address)
{
    const auto* base = reinterpret_cast<const char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    const auto offset = static_cast<std::size_t>(static_cast<const char*>(address) - base);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section)
        if (offset >= section->VirtualAddress &&
            offset < section->VirtualAddress + section->Misc.VirtualSize)
            return base + section->VirtualAddress;
    return nullptr;
}

void register_unwind_tables_with_own_unwinder(HINSTANCE module)
{
    void* code = reinterpret_cast<void*>(&register_unwind_tables_with_own_unwinder);
    unwind_bases bases{};
    if (_Unwind_Find_FDE(code, &bases) != nullptr) return;  // the usual case
    const HMODULE host_runtime = GetModuleHandleA(HOST_GCC_RUNTIME);
    if (host_runtime == nullptr) return;
    // Through void (*)(void), the one function type that converts to any other cleanly.
    const auto host_find_fde = reinterpret_cast<find_fde_function>(
        reinterpret_cast<void (*)()>(GetProcAddress(host_runtime, "_Unwind_Find_FDE")));
    if (host_find_fde == nullptr) return;
    const void* entry = host_find_fde(code, &bases);
    const char* tables = entry ? section_holding(module, entry) : nullptr;
    if (tables == nullptr) return;
    __register_frame_info(tables, own_unwinder_record);
}

}  // namespace

#else
// The loader hands the image's function tables to the system's unwinder, so no runtime
// that the host has loaded can take them.
namespace {

void register_unwind_tables_with_own_unwinder(HINSTANCE) {}

}  // namespace
#endif

namespace {

// Pins the DLL in the process: FreeLibrary no longer unloads it, and it stays until the
// process ends. The C++ runtime's unwinder, linked into the DLL, makes a semaphore for its
// lock as the start-up code registers the tables and never closes it, so a host that loads
// and frees the DLL around each send would gain a handle and some memory each time. Pinned,
// the DLL also keeps the code of every background job mapped, whenever the host frees it.
bool pin_in_process(HINSTANCE module)
{
    HMODULE pinned = nullptr;
    return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                              reinterpret_cast<LPCSTR>(module), &pinned) != 0;
}

}  // namespace

// The loader calls this for one thread at a time, after the start-up code: the locks are
// ready before send_email can be reached. The DLL, pinned, is never freed before the
// process ends, when other threads may have died holding the locks, so they are never torn
// down. A DLL that cannot be pinned refuses to load.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void*)
{
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    if (!pin_in_process(module)) return FALSE;
    zintra::platform::start_trace_lock();
    zintra::platform::start_sockets_lock();
    register_unwind_tables_with_own_unwinder(module);
    return TRUE;
}
