# Refuses relay origins that the program must never talk to: anything but https, except plain http on
# a loopback host in development builds (the local relay simulator).
function(kelvor_check_origin origin development)
  if(origin MATCHES "/$" OR origin MATCHES "^[a-z]+://[^/]+/")
    message(FATAL_ERROR "KELVOR_RELAY_ORIGIN must be a scheme and a host without a path: ${origin}")
  endif()
  if(origin MATCHES "^https://[^/]+$")
    return()
  endif()
  if(development AND origin MATCHES "^http://(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|localhost|\\[::1\\])(:[0-9]+)?$")
    return()
  endif()
  message(FATAL_ERROR "KELVOR_RELAY_ORIGIN must be https (http only for a loopback host in development builds): ${origin}")
endfunction()
