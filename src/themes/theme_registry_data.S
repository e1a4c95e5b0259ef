# The theme document the program carries, embedded byte for byte with a
# trailing NUL; its size excludes the NUL.
    .section .rodata
    .global vorq_theme_registry_doc
    .balign 16
vorq_theme_registry_doc:
    .incbin "theme_registry.json"
vorq_theme_registry_doc_end:
    .byte 0
    .global vorq_theme_registry_doc_size
    .balign 8
vorq_theme_registry_doc_size:
    .quad vorq_theme_registry_doc_end - vorq_theme_registry_doc
    .section .note.GNU-stack,"",@progbits
