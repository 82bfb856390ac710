# SPDX-License-Identifier: Apache-2.0
# An image that holds nothing but the probe. The build context holds each
# architecture's binary as ARCH/confprobe (amd64, arm64); `make image` lays
# it out and builds localhost/confprobe:latest for both:
#   podman build --platform linux/amd64,linux/arm64 --manifest NAME CONTEXT
FROM scratch
ARG TARGETARCH
COPY ${TARGETARCH}/confprobe /confprobe
ENTRYPOINT ["/confprobe"]
