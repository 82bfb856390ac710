# An image that holds nothing but the probe. From the repository root, after
# `make`:  podman build -t confprobe . && podman run --rm confprobe
FROM scratch
COPY build/confprobe /confprobe
ENTRYPOINT ["/confprobe"]
