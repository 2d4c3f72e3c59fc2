# Host services of the cloud client: the Internet client over libcurl, digests over libcrypto.
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
target_link_libraries(kvhost PRIVATE CURL::libcurl OpenSSL::Crypto)
