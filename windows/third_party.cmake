# libcurl, yaml-cpp and Boost.Filesystem for Windows, built from the sources kept under
# third_party/ (see third_party/README.md) as plain static libraries with explicit source
# lists. Upstream code: built without our warning flags.
set(KP_THIRD_PARTY ${KP_ROOT}/third_party)

# libcurl: HTTP and HTTPS only, TLS through Schannel (certificates and host names checked
# as libcurl does by default). No configure step: curl_setup.h reads curl's own
# lib/config-win32.h. Every file below produces code in this configuration.
set(KP_CURL_DIR ${KP_THIRD_PARTY}/curl)
add_library(kp_curl STATIC
  ${KP_CURL_DIR}/lib/altsvc.c
  ${KP_CURL_DIR}/lib/asyn-base.c
  ${KP_CURL_DIR}/lib/asyn-thrdd.c
  ${KP_CURL_DIR}/lib/bufq.c
  ${KP_CURL_DIR}/lib/bufref.c
  ${KP_CURL_DIR}/lib/cf-dns.c
  ${KP_CURL_DIR}/lib/cf-h1-proxy.c
  ${KP_CURL_DIR}/lib/cf-haproxy.c
  ${KP_CURL_DIR}/lib/cf-https-connect.c
  ${KP_CURL_DIR}/lib/cf-ip-happy.c
  ${KP_CURL_DIR}/lib/cf-setup.c
  ${KP_CURL_DIR}/lib/cf-socket.c
  ${KP_CURL_DIR}/lib/cfilters.c
  ${KP_CURL_DIR}/lib/conncache.c
  ${KP_CURL_DIR}/lib/connect.c
  ${KP_CURL_DIR}/lib/content_encoding.c
  ${KP_CURL_DIR}/lib/cookie.c
  ${KP_CURL_DIR}/lib/creds.c
  ${KP_CURL_DIR}/lib/cshutdn.c
  ${KP_CURL_DIR}/lib/curl_addrinfo.c
  ${KP_CURL_DIR}/lib/curl_endian.c
  ${KP_CURL_DIR}/lib/curl_fopen.c
  ${KP_CURL_DIR}/lib/curl_get_line.c
  ${KP_CURL_DIR}/lib/curl_gethostname.c
  ${KP_CURL_DIR}/lib/curl_memrchr.c
  ${KP_CURL_DIR}/lib/curl_sha512_256.c
  ${KP_CURL_DIR}/lib/curl_share.c
  ${KP_CURL_DIR}/lib/curl_sspi.c
  ${KP_CURL_DIR}/lib/curl_threads.c
  ${KP_CURL_DIR}/lib/curl_trc.c
  ${KP_CURL_DIR}/lib/curlx/base64.c
  ${KP_CURL_DIR}/lib/curlx/basename.c
  ${KP_CURL_DIR}/lib/curlx/dynbuf.c
  ${KP_CURL_DIR}/lib/curlx/fopen.c
  ${KP_CURL_DIR}/lib/curlx/inet_ntop.c
  ${KP_CURL_DIR}/lib/curlx/inet_pton.c
  ${KP_CURL_DIR}/lib/curlx/nonblock.c
  ${KP_CURL_DIR}/lib/curlx/snprintf.c
  ${KP_CURL_DIR}/lib/curlx/strcopy.c
  ${KP_CURL_DIR}/lib/curlx/strdup.c
  ${KP_CURL_DIR}/lib/curlx/strerr.c
  ${KP_CURL_DIR}/lib/curlx/strparse.c
  ${KP_CURL_DIR}/lib/curlx/timediff.c
  ${KP_CURL_DIR}/lib/curlx/timeval.c
  ${KP_CURL_DIR}/lib/curlx/version_win32.c
  ${KP_CURL_DIR}/lib/curlx/wait.c
  ${KP_CURL_DIR}/lib/curlx/warnless.c
  ${KP_CURL_DIR}/lib/curlx/winapi.c
  ${KP_CURL_DIR}/lib/cw-out.c
  ${KP_CURL_DIR}/lib/cw-pause.c
  ${KP_CURL_DIR}/lib/dnscache.c
  ${KP_CURL_DIR}/lib/doh.c
  ${KP_CURL_DIR}/lib/dynhds.c
  ${KP_CURL_DIR}/lib/easy.c
  ${KP_CURL_DIR}/lib/easygetopt.c
  ${KP_CURL_DIR}/lib/easyoptions.c
  ${KP_CURL_DIR}/lib/escape.c
  ${KP_CURL_DIR}/lib/formdata.c
  ${KP_CURL_DIR}/lib/getenv.c
  ${KP_CURL_DIR}/lib/getinfo.c
  ${KP_CURL_DIR}/lib/hash.c
  ${KP_CURL_DIR}/lib/headers.c
  ${KP_CURL_DIR}/lib/hmac.c
  ${KP_CURL_DIR}/lib/hostip.c
  ${KP_CURL_DIR}/lib/hostip4.c
  ${KP_CURL_DIR}/lib/hsts.c
  ${KP_CURL_DIR}/lib/http.c
  ${KP_CURL_DIR}/lib/http1.c
  ${KP_CURL_DIR}/lib/http2.c
  ${KP_CURL_DIR}/lib/http_aws_sigv4.c
  ${KP_CURL_DIR}/lib/http_chunks.c
  ${KP_CURL_DIR}/lib/http_digest.c
  ${KP_CURL_DIR}/lib/http_negotiate.c
  ${KP_CURL_DIR}/lib/http_proxy.c
  ${KP_CURL_DIR}/lib/idn.c
  ${KP_CURL_DIR}/lib/if2ip.c
  ${KP_CURL_DIR}/lib/llist.c
  ${KP_CURL_DIR}/lib/md5.c
  ${KP_CURL_DIR}/lib/mime.c
  ${KP_CURL_DIR}/lib/mprintf.c
  ${KP_CURL_DIR}/lib/multi.c
  ${KP_CURL_DIR}/lib/multi_ev.c
  ${KP_CURL_DIR}/lib/multi_ntfy.c
  ${KP_CURL_DIR}/lib/netrc.c
  ${KP_CURL_DIR}/lib/parsedate.c
  ${KP_CURL_DIR}/lib/peer.c
  ${KP_CURL_DIR}/lib/progress.c
  ${KP_CURL_DIR}/lib/protocol.c
  ${KP_CURL_DIR}/lib/proxy.c
  ${KP_CURL_DIR}/lib/rand.c
  ${KP_CURL_DIR}/lib/ratelimit.c
  ${KP_CURL_DIR}/lib/request.c
  ${KP_CURL_DIR}/lib/select.c
  ${KP_CURL_DIR}/lib/sendf.c
  ${KP_CURL_DIR}/lib/setopt.c
  ${KP_CURL_DIR}/lib/sha256.c
  ${KP_CURL_DIR}/lib/slist.c
  ${KP_CURL_DIR}/lib/socketpair.c
  ${KP_CURL_DIR}/lib/socks.c
  ${KP_CURL_DIR}/lib/socks_sspi.c
  ${KP_CURL_DIR}/lib/splay.c
  ${KP_CURL_DIR}/lib/strcase.c
  ${KP_CURL_DIR}/lib/strequal.c
  ${KP_CURL_DIR}/lib/strerror.c
  ${KP_CURL_DIR}/lib/system_win32.c
  ${KP_CURL_DIR}/lib/thrdpool.c
  ${KP_CURL_DIR}/lib/thrdqueue.c
  ${KP_CURL_DIR}/lib/transfer.c
  ${KP_CURL_DIR}/lib/uint-bset.c
  ${KP_CURL_DIR}/lib/uint-hash.c
  ${KP_CURL_DIR}/lib/uint-spbset.c
  ${KP_CURL_DIR}/lib/uint-table.c
  ${KP_CURL_DIR}/lib/url.c
  ${KP_CURL_DIR}/lib/urlapi.c
  ${KP_CURL_DIR}/lib/vauth/cram.c
  ${KP_CURL_DIR}/lib/vauth/digest.c
  ${KP_CURL_DIR}/lib/vauth/digest_sspi.c
  ${KP_CURL_DIR}/lib/vauth/krb5_sspi.c
  ${KP_CURL_DIR}/lib/vauth/spnego_sspi.c
  ${KP_CURL_DIR}/lib/vauth/vauth.c
  ${KP_CURL_DIR}/lib/version.c
  ${KP_CURL_DIR}/lib/vquic/capsule.c
  ${KP_CURL_DIR}/lib/vquic/cf-capsule.c
  ${KP_CURL_DIR}/lib/vquic/vquic.c
  ${KP_CURL_DIR}/lib/vtls/hostcheck.c
  ${KP_CURL_DIR}/lib/vtls/keylog.c
  ${KP_CURL_DIR}/lib/vtls/schannel.c
  ${KP_CURL_DIR}/lib/vtls/schannel_verify.c
  ${KP_CURL_DIR}/lib/vtls/vtls.c
  ${KP_CURL_DIR}/lib/vtls/vtls_config.c
  ${KP_CURL_DIR}/lib/vtls/vtls_scache.c
  ${KP_CURL_DIR}/lib/vtls/x509asn1.c
  ${KP_CURL_DIR}/lib/ws.c
)
target_include_directories(kp_curl SYSTEM PUBLIC ${KP_CURL_DIR}/include)
target_include_directories(kp_curl PRIVATE ${KP_CURL_DIR}/lib)
target_compile_definitions(kp_curl PRIVATE BUILDING_LIBCURL HTTP_ONLY USE_SCHANNEL USE_WINDOWS_SSPI)
# Without it the users' objects look for curl's DLL imports.
target_compile_definitions(kp_curl PUBLIC CURL_STATICLIB)
# Schannel's security interface (InitSecurityInterfaceA) is linked from secur32.
target_link_libraries(kp_curl PUBLIC ws2_32 crypt32 advapi32 bcrypt secur32)

# yaml-cpp: every source of its library; its headers default to static use.
set(KP_YAML_DIR ${KP_THIRD_PARTY}/yaml-cpp)
add_library(kp_yaml_cpp STATIC
  ${KP_YAML_DIR}/src/binary.cpp
  ${KP_YAML_DIR}/src/contrib/graphbuilder.cpp
  ${KP_YAML_DIR}/src/contrib/graphbuilderadapter.cpp
  ${KP_YAML_DIR}/src/convert.cpp
  ${KP_YAML_DIR}/src/depthguard.cpp
  ${KP_YAML_DIR}/src/directives.cpp
  ${KP_YAML_DIR}/src/emit.cpp
  ${KP_YAML_DIR}/src/emitfromevents.cpp
  ${KP_YAML_DIR}/src/emitter.cpp
  ${KP_YAML_DIR}/src/emitterstate.cpp
  ${KP_YAML_DIR}/src/emitterutils.cpp
  ${KP_YAML_DIR}/src/exceptions.cpp
  ${KP_YAML_DIR}/src/exp.cpp
  ${KP_YAML_DIR}/src/memory.cpp
  ${KP_YAML_DIR}/src/node.cpp
  ${KP_YAML_DIR}/src/node_data.cpp
  ${KP_YAML_DIR}/src/nodebuilder.cpp
  ${KP_YAML_DIR}/src/nodeevents.cpp
  ${KP_YAML_DIR}/src/null.cpp
  ${KP_YAML_DIR}/src/ostream_wrapper.cpp
  ${KP_YAML_DIR}/src/parse.cpp
  ${KP_YAML_DIR}/src/parser.cpp
  ${KP_YAML_DIR}/src/regex_yaml.cpp
  ${KP_YAML_DIR}/src/scanner.cpp
  ${KP_YAML_DIR}/src/scanscalar.cpp
  ${KP_YAML_DIR}/src/scantag.cpp
  ${KP_YAML_DIR}/src/scantoken.cpp
  ${KP_YAML_DIR}/src/simplekey.cpp
  ${KP_YAML_DIR}/src/singledocparser.cpp
  ${KP_YAML_DIR}/src/stream.cpp
  ${KP_YAML_DIR}/src/tag.cpp
)
target_include_directories(kp_yaml_cpp SYSTEM PUBLIC ${KP_YAML_DIR}/include)
target_include_directories(kp_yaml_cpp PRIVATE ${KP_YAML_DIR}/src)

# Boost.Filesystem: its src/ with the defines of its own static build, against the Boost
# headers of the Linux packages (the same release). Random names come from BCrypt.
set(KP_BOOST_FS_DIR ${KP_THIRD_PARTY}/boost-filesystem)
add_library(kp_boost_filesystem STATIC
  ${KP_BOOST_FS_DIR}/src/codecvt_error_category.cpp
  ${KP_BOOST_FS_DIR}/src/directory.cpp
  ${KP_BOOST_FS_DIR}/src/exception.cpp
  ${KP_BOOST_FS_DIR}/src/operations.cpp
  ${KP_BOOST_FS_DIR}/src/path.cpp
  ${KP_BOOST_FS_DIR}/src/path_traits.cpp
  ${KP_BOOST_FS_DIR}/src/portability.cpp
  ${KP_BOOST_FS_DIR}/src/unique_path.cpp
  ${KP_BOOST_FS_DIR}/src/utf8_codecvt_facet.cpp
  ${KP_BOOST_FS_DIR}/src/windows_file_codecvt.cpp
)
target_include_directories(kp_boost_filesystem SYSTEM PUBLIC ${KP_DEPS_INCLUDE})
target_compile_definitions(kp_boost_filesystem PRIVATE BOOST_FILESYSTEM_SOURCE BOOST_FILESYSTEM_HAS_BCRYPT)
target_compile_definitions(kp_boost_filesystem PUBLIC BOOST_FILESYSTEM_STATIC_LINK=1 BOOST_FILESYSTEM_NO_LIB BOOST_ALL_NO_LIB)
target_link_libraries(kp_boost_filesystem PUBLIC bcrypt)
