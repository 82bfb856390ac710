# SPDX-License-Identifier: Apache-2.0
# An image that holds the probe, the probes of the 32-bit doors into its
# architecture's kernel, and confprobe-verdict, its runner, and nothing
# else. The build context holds each architecture's binaries as
# ARCH/confprobe, ARCH/confprobe-verdict and the doors' (amd64:
# confprobe-i386 and confprobe-x32; arm64: confprobe-arm); `make image`
# lays them out and builds localhost/confprobe:latest for both:
#   podman build --platform linux/amd64,linux/arm64 --manifest NAME CONTEXT
# Its entrypoint is the probe alone; the Jobs and the Sonobuoy plugin run
#   /confprobe-verdict --format json --run /confprobe
FROM scratch
ARG TARGETARCH
COPY ${TARGETARCH}/ /
ENTRYPOINT ["/confprobe"]
