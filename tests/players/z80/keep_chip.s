;; vornal_chip_write through keep.s's check of IX, IY and the alternate
;; registers.
        .module keep_chip
        .globl  _vornal_chip_write, keep_load, keep_check
        .globl  _keep_chip_write

        .area   _CODE

;; void keep_chip_write(const uint8_t regs[16], uint16_t mask): HL, DE.
_keep_chip_write::
        call    keep_load
        call    _vornal_chip_write
        jp      keep_check
