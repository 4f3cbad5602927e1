# Configure says which release setting of kelmor-launcher still has its stand-in value, so that
# a build made without setting them is never taken for a release. Each such value builds and
# runs, but the executable it makes cannot serve real users.

# The defaults of the settings below, set in the top folder's CMakeLists.txt.
set(KELMOR_PLACEHOLDER_GOOGLE_CLIENT_ID "000000000000-kelmorreleaseclientidplaceholder0.apps.googleusercontent.com")
set(KELMOR_DISCARDED_UPDATE_PUBLIC_KEY "RWSZ1+DDSq681t23YwVvbe3A1jNCPZ8k77IMv87023Pr5rkHVXFR7r/C")

function(kelmor_report_release_defaults)
  if(NOT KELMOR_ENGINE_PAYLOAD)
    message(WARNING "kelmor-launcher carries the development engine (tools/dev_engine), a "
      "stand-in that speaks the engine protocol and does nothing else. Set "
      "-DKELMOR_ENGINE_PAYLOAD=<engine program> for a release.")
  endif()
  if(KELMOR_UPDATE_PUBLIC_KEY STREQUAL KELMOR_DISCARDED_UPDATE_PUBLIC_KEY)
    message(WARNING "kelmor-launcher trusts the default update key, whose secret half was "
      "discarded: no update can ever be signed for it, so the launcher never updates itself. "
      "Set -DKELMOR_UPDATE_PUBLIC_KEY=<minisign public key line> for a release.")
  endif()
  if(KELMOR_GOOGLE_CLIENT_ID STREQUAL KELMOR_PLACEHOLDER_GOOGLE_CLIENT_ID)
    message(WARNING "kelmor-launcher signs in with Google under a placeholder client id, which "
      "Google refuses. Set -DKELMOR_GOOGLE_CLIENT_ID=<desktop client id> for a release.")
  endif()
endfunction()
