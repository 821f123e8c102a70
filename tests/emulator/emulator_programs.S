/* Small chip images for the emulator's tests, one per case (-DCASE_...).
 * Each ends in a branch to itself: at `pass` when its checks held (the run
 * halts with status 1 naming `pass`), at `fail` otherwise, or in a fault the
 * emulator must report. Linked at the flash base with the initial stack at
 * the top of SRAM. */
    .syntax unified
    .thumb
    .fpu fpv4-sp-d16

    .section .text
vectors:
    .word 0x20020000            /* initial stack pointer */
    .word reset
    .word NMI_Handler
    .word HardFault_Handler
    .word HardFault_Handler     /* 4: MemManage */
    .word HardFault_Handler     /* 5: BusFault */
    .word UsageFault_Handler    /* 6 */
    .rept 8
    .word HardFault_Handler
    .endr
#ifdef CASE_FPU_FRAME
    .word tick                  /* 15: SysTick */
#else
    .word SysTick_Handler
#endif
#ifdef CASE_STORM
    .word storm                 /* 16: IRQ 0 */
    .word storm                 /* 17: IRQ 1 */
#elif defined(CASE_IDLE)
    .word pass                  /* 16: IRQ 0 */
#endif

    .weak NMI_Handler, HardFault_Handler, UsageFault_Handler, SysTick_Handler
    .thumb_func
    .type NMI_Handler, %function
NMI_Handler:
    b .
    .thumb_func
    .type HardFault_Handler, %function
HardFault_Handler:
    b .
    .thumb_func
    .type UsageFault_Handler, %function
UsageFault_Handler:
    b .
    .thumb_func
    .type SysTick_Handler, %function
SysTick_Handler:
    b .

    .thumb_func
    .type pass, %function
pass:
    b .
    .thumb_func
    .type fail, %function
fail:
    b .

    .equ SYST_CSR, 0xE000E010
    .equ CPACR, 0xE000ED88
    .equ CCR, 0xE000ED14
    .equ SHCSR, 0xE000ED24
    .equ FLAG, 0x20000000
    .equ NVIC_ISER0, 0xE000E100
    .equ NVIC_ISPR0, 0xE000E200

    .global reset
    .thumb_func
    .type reset, %function
reset:
#if defined(CASE_UNMAPPED_READ)
    bl bad_read
    b fail

#elif defined(CASE_UNDEFINED)
    nop
    udf #7
    b fail

#elif defined(CASE_FPU_OFF)
    /* The FPU is used before CPACR grants access to it. */
    bl early_float
    b fail

#elif defined(CASE_DEFAULT_HANDLER)
    /* SysTick with its interrupt, but the vector keeps its default. */
    ldr r0, =SYST_CSR
    ldr r1, =100
    str r1, [r0, #4]
    movs r1, #7
    str r1, [r0]
1:  wfi
    b 1b

#elif defined(CASE_STORM)
    /* IRQ 0's handler pends its own interrupt again until it has run
     * STORM_RUNS times, back to back; then the thread passes. With
     * STORM_TURNS, IRQs 0 and 1 pend each other instead. */
    ldr r0, =FLAG
    ldr r1, =STORM_RUNS
    str r1, [r0]
    ldr r0, =NVIC_ISER0
    movs r1, #3
    str r1, [r0]
    ldr r0, =NVIC_ISPR0
    movs r1, #1
    str r1, [r0]
    b 1f                        /* interrupts are taken where a block starts */
1:  ldr r0, =FLAG
    ldr r1, [r0]
    cmp r1, #0                  /* the handler ran all its runs */
    bne fail
    b pass

#elif defined(CASE_IDLE)
    /* IRQ 0 pended while interrupts are masked; unmasking them right before
     * an idle loop must take it (its handler is `pass`) before the loop. */
    cpsid i
    ldr r0, =NVIC_ISER0
    movs r1, #1
    str r1, [r0]
    ldr r0, =NVIC_ISPR0
    str r1, [r0]
    cpsie i
idle:
    b .

#elif defined(CASE_RAM_POLL)
    /* A wait on a RAM word that no handler and no event will ever change:
     * the run ends as the host build's would, instead of spinning for ever. */
    ldr r0, =0x20000100
    movs r1, #0
    str r1, [r0]
ram_poll:
    ldr r1, [r0]
    cmp r1, #0
    beq ram_poll
    b fail

#elif defined(CASE_TRAP)
    /* One instruction that may trap, TRAP_INSN at `insn`, with CCR and SHCSR
     * set to TRAP_CCR and TRAP_SHCSR, R0 = 0x20000100 + TRAP_OFFSET and
     * R1 = TRAP_R1 (8 bytes of SRAM at R0 hold 0x11111111). When it runs the
     * image passes, with R2 = 0 if TRAP_ZERO is set (a division by zero). */
    ldr r0, =0x20000100 + TRAP_OFFSET
    ldr r4, =0x11111111
    str r4, [r0, #0]            /* before CCR may make them trap */
    str r4, [r0, #4]
    ldr r3, =CCR
    ldr r4, =TRAP_CCR
    str r4, [r3]
    ldr r3, =SHCSR
    ldr r4, =TRAP_SHCSR
    str r4, [r3]
    ldr r1, =TRAP_R1
    movs r2, #7
    movs r3, #7
    bl insn
#if TRAP_ZERO
    cmp r2, #0
    bne fail
#endif
    b pass

#elif defined(CASE_FPU_FRAME)
    /* A SysTick interrupt taken with the floating-point context active and
     * the stack 4 bytes off an 8-byte boundary: the handler must find the
     * 26-word frame, aligned, with the realignment flag; after the return
     * the thread's registers, S0/S15, CONTROL.FPCA and the stack are back. */
    ldr r0, =CPACR
    ldr r1, [r0]
    orr r1, r1, #0x00F00000
    str r1, [r0]
    dsb
    isb
    vmov.f32 s0, #1.0
    vmov.f32 s15, #2.0
    sub sp, #4
    mov r4, sp
    ldr r5, =SYST_CSR
    ldr r6, =1000
    str r6, [r5, #4]
    movs r6, #0
    str r6, [r5, #8]
    movs r0, #10
    movs r1, #11
    movs r2, #12
    movs r3, #13
    mov r12, r3
    movs r6, #7
    str r6, [r5]
wait:
    wfi
    ldr r6, =FLAG
    ldr r6, [r6]
    cmp r6, #0
    beq wait
    movs r6, #0
    str r6, [r5]
    cmp sp, r4
    bne fail
    cmp r0, #10
    bne fail
    cmp r1, #11
    bne fail
    cmp r2, #12
    bne fail
    cmp r3, #13
    bne fail
    cmp r12, r3
    bne fail
    vmov r6, s0
    ldr r7, =0x3F800000
    cmp r6, r7
    bne fail
    vmov r6, s15
    ldr r7, =0x40000000
    cmp r6, r7
    bne fail
    mrs r6, control
    tst r6, #4
    beq fail
    mrs r6, ipsr
    cmp r6, #0
    bne fail
    b pass
#endif
    .ltorg

#if defined(CASE_UNMAPPED_READ)
    .thumb_func
    .type bad_read, %function
bad_read:
    movs r0, #0x60
    lsls r0, r0, #24
    movs r2, #1
    ldr r1, [r0, #4]            /* bad_read+0x6 reads 0x60000004 */
    bx lr
#endif

#if defined(CASE_TRAP)
    .thumb_func
    .type insn, %function
insn:
    TRAP_INSN
    bx lr
#endif

#if defined(CASE_FPU_OFF)
    .thumb_func
    .type early_float, %function
early_float:
    nop
    vmov.f32 s0, #1.0           /* early_float+0x2 */
    bx lr
#endif

#if defined(CASE_FPU_FRAME)
    .thumb_func
    .type tick, %function
tick:
    mrs r0, ipsr
    cmp r0, #15
    bne fail
    ldr r1, =0xFFFFFFE9         /* back to thread mode, main stack, FP frame */
    cmp lr, r1
    bne fail
    mov r2, sp
    tst r2, #7
    bne fail
    ldr r3, [sp, #28]           /* stacked xPSR: realigned, Thumb */
    tst r3, #0x200
    beq fail
    tst r3, #0x01000000
    beq fail
    ldr r3, [sp, #0]            /* stacked R0 */
    cmp r3, #10
    bne fail
    ldr r3, [sp, #32]           /* stacked S0 */
    ldr r2, =0x3F800000
    cmp r3, r2
    bne fail
    mrs r0, control
    tst r0, #4
    bne fail
    vmov.f32 s0, #-1.0
    vmov.f32 s15, #-1.0
    movs r0, #0
    movs r1, #0
    movs r2, #0
    movs r3, #0
    mov r12, r3
    ldr r0, =FLAG
    movs r1, #1
    str r1, [r0]
    bx lr
    .ltorg
#endif

#if defined(CASE_STORM)
    .thumb_func
    .type storm, %function
storm:
    ldr r0, =FLAG
    ldr r1, [r0]
    subs r1, #1
    str r1, [r0]
    beq 1f
    movs r1, #1
#ifdef STORM_TURNS
    mrs r2, ipsr                /* 16 + this IRQ: pend the other one */
    subs r2, #16
    eor r2, r2, #1
    lsls r1, r2
#endif
    ldr r0, =NVIC_ISPR0
    str r1, [r0]
1:  bx lr
    .ltorg
#endif
