# SPDX-License-Identifier: Apache-2.0
# An image that holds the probe and confprobe-verdict, its runner, and
# nothing else. The build context holds each architecture's binaries as
# ARCH/confprobe and ARCH/confprobe-verdict (amd64, arm64); `make image`
# lays them out and builds localhost/confprobe:latest for both:
#   podman build --platform linux/amd64,linux/arm64 --manifest NAME CONTEXT
# Its entrypoint is the probe alone; the Jobs and the Sonobuoy plugin run
#   /confprobe-verdict --format json --run /confprobe
FROM scratch
ARG TARGETARCH
COPY ${TARGETARCH}/confprobe ${TARGETARCH}/confprobe-verdict /
ENTRYPOINT ["/confprobe"]
