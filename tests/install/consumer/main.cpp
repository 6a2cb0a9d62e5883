// SPDX-License-Identifier: MIT
#include <tolvek/Tolvek.h>

#include <cstdint>
#include <cstdio>

int main() {
    const std::uint8_t au8Record[4] = {0x1F, 0x23, 0x27, 0x2B};
    Protocol::Tolvek::CFt4PacketFactory oFactory;
    if (oFactory.EncodeRaw(au8Record, 32) != 1) {
        return 1;
    }
    std::printf("%s\n", oFactory.GetPacket(0));
    return 0;
}
