# AddressSanitizer and UndefinedBehaviorSanitizer, when PASTEURIZER_SANITIZE is on; ThreadSanitizer when
# PASTEURIZER_SANITIZE_THREADS is. Any report ends the program with an error, so a test that triggers one
# fails.
function(pasteurizer_set_sanitizers target)
  if(PASTEURIZER_SANITIZE)
    set(flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(${target} INTERFACE ${flags})
    target_link_options(${target} INTERFACE ${flags})
  endif()
  if(PASTEURIZER_SANITIZE_THREADS)
    set(flags -fsanitize=thread -fno-omit-frame-pointer)
    # The sequence locks (the recorder's ring, the sound's commands) order their atomic words with fences,
    # which ThreadSanitizer does not model: GCC says so of every file that includes them (-Wtsan). Every
    # word is an atomic, so it still sees each access; only the fences' ordering goes unchecked.
    target_compile_options(${target} INTERFACE ${flags} -Wno-tsan)
    target_link_options(${target} INTERFACE ${flags})
  endif()
endfunction()
