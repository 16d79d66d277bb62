// Internals of the status window that its tests reach.
#pragma once

#include <cstdint>
#include <string>

namespace qov::ui::status {

// "QOVSTATUS" and one letter 'A'..'P' per hex digit of the handle's low 16
// bits, high digit first.
std::string className(uintptr_t moduleHandle);

uint8_t cancelCounter();
bool cancelled();

// Back to the state of a fresh process: the window (if any) destroyed and
// forgotten, its class released, the latch and the counter cleared, no main
// window. Only tests need this; a program never clears the latch.
void resetProcessState();

}  // namespace qov::ui::status
