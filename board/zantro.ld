/* Memory layout of the ZANTRO chip image.
 *
 * Flash: vector table, code and constants, the stored images, then the load
 * image of the initialised data. SRAM: initialised data, zeroed data (from a
 * 512-byte boundary, which the RAM vector table inside it needs), the shared
 * core-clock word, the heap, and the stack at the top. The link fails when
 * either memory overflows or the heap would be smaller than Heap_Size. */

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x10000000, LENGTH = 0x00080000
    SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 0x00020000
}

Stack_Size = 0x1000;
Heap_Size  = 0x0C00;

ENTRY(Reset_Handler)

SECTIONS
{
    .text :
    {
        KEEP(*(.isr_vector))
        *(.text*)
        KEEP(*(.init))
        KEEP(*(.fini))
        *(.rodata*)
        . = ALIGN(4);
        __preinit_array_start = .;
        KEEP(*(.preinit_array))
        __preinit_array_end = .;
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
        __fini_array_start = .;
        KEEP(*(SORT(.fini_array.*)))
        KEEP(*(.fini_array))
        __fini_array_end = .;
        . = ALIGN(4);
    } > FLASH

    .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
    .ARM.exidx :
    {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > FLASH

    /* The image and font store and the test images. */
    .bin_storage : ALIGN(4)
    {
        _bin_start_ = .;
        KEEP(*(.bin_storage_img))
        KEEP(*(.bin_storage*))
        _bin_end_ = .;
        . = ALIGN(4);
    } > FLASH

    __load_data = ALIGN(4);

    .data : AT(__load_data)
    {
        _data = .;
        *(.data*)
        . = ALIGN(4);
        _edata = .;
    } > SRAM

    /* The sections that are never loaded live in SRAM only (AT > SRAM): no
       load address of theirs points into flash. */
    .bss (NOLOAD) : ALIGN(512)
    {
        _bss = .;
        *(.bss*)
        *(COMMON)
        . = ALIGN(512);
        _ebss = .;
    } > SRAM AT > SRAM

    /* SystemCoreClock: neither copied nor cleared at reset. */
    .shared (NOLOAD) :
    {
        _shared = .;
        KEEP(*(.shared))
        . = _shared + 4;
    } > SRAM AT > SRAM

    .heap (NOLOAD) : ALIGN(8)
    {
        __HeapBase = .;
        . = ORIGIN(SRAM) + LENGTH(SRAM) - Stack_Size;
        __HeapLimit = .;
    } > SRAM AT > SRAM

    .stack (NOLOAD) :
    {
        __StackLimit = .;
        . += Stack_Size;
        __StackTop = .;
    } > SRAM AT > SRAM

    PROVIDE(__stack = __StackTop);

    ASSERT(__HeapLimit - __HeapBase >= Heap_Size, "SRAM overflow: less than Heap_Size left for the heap")
    ASSERT(__StackTop == ORIGIN(SRAM) + LENGTH(SRAM), "stack is not at the top of SRAM")
}
