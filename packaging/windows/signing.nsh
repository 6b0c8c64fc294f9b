; Authenticode: when the build names a signing command (SIGN_COMMAND, which signs and checks
; the file it is given), makensis runs it on the uninstaller before it is packed into the
; installer, and on the finished installer. A failure fails the build.
!ifdef SIGN_COMMAND
  !uninstfinalize '${SIGN_COMMAND} "%1"' = 0
  !finalize '${SIGN_COMMAND} "%1"' = 0
!endif
