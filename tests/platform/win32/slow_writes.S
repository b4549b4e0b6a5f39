// WriteFile for the slowed test build of the Windows Patcher: its import
// pointer, which the calls go through, points at the slow WriteFile of
// slow_writes.cpp. The thunk that a plain call of WriteFile would reach is
// defined here too, so that nothing links the import library's pair.
	.data
	.globl	__imp__WriteFile@20
__imp__WriteFile@20:
	.long	_korvanel_slow_write_file@20

	.text
	.globl	_WriteFile@20
_WriteFile@20:
	jmp	*__imp__WriteFile@20
