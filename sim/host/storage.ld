/* The image and font store on the virtual board: the same section and the
 * same bounds as the chip's linker script gives it (board/zantro.ld), placed
 * among the host program's read-only data. The firmware finds the store only
 * through _bin_start_ and _bin_end_. */
SECTIONS
{
    .bin_storage : ALIGN(4)
    {
        _bin_start_ = .;
        KEEP(*(.bin_storage_img))
        KEEP(*(.bin_storage*))
        _bin_end_ = .;
    }
}
INSERT AFTER .rodata;
