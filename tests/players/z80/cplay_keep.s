;; The compact-song routines through keep.s's check of IX, IY and the
;; alternate registers. The labels around each CALL are the timing points:
;; cplay.sh stops there and reads the simulator's clock, so a call's
;; figure is its CALL, the routine and its RET.
        .module cplay_keep
        .globl  _vornal_cplay_frame, _vornal_cplay_frame_fixed, _vornal_cplay_next
        .globl  keep_load, keep_check
        .globl  _keep_cplay_frame, _keep_cplay_fixed, _keep_cplay_next

        .area   _CODE

;; void keep_cplay_frame(void)
_keep_cplay_frame::
        call    keep_load
cplay_call::
        call    _vornal_cplay_frame
cplay_ret::
        jp      keep_check

;; void keep_cplay_fixed(void)
_keep_cplay_fixed::
        call    keep_load
fixed_call::
        call    _vornal_cplay_frame_fixed
fixed_ret::
        jp      keep_check

;; uint16_t keep_cplay_next(uint8_t regs[16]): HL = regs; DE = mask.
_keep_cplay_next::
        call    keep_load
cnext_call::
        call    _vornal_cplay_next
cnext_ret::
        jp      keep_check
