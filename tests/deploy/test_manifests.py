#!/usr/bin/env python3
"""The Kubernetes manifests, checked offline against what the cluster and the server need:
each object's kind and API version, the Deployment's probes, grace, resources and security,
the selectors that tie them, and the NetworkPolicy that keeps the offices off the network.
What only an API server checks (every field's schema) is left to it."""
import glob
import os
import unittest

import yaml

FOLDER = os.path.join(os.path.dirname(__file__), "..", "..", "deploy", "kubernetes")
KINDS = {"Deployment": "apps/v1", "Service": "v1",
         "HorizontalPodAutoscaler": "autoscaling/v2", "PodDisruptionBudget": "policy/v1",
         "NetworkPolicy": "networking.k8s.io/v1"}
LABELS = {"app.kubernetes.io/name": "vistrello-server"}


def quantity(text):
    """Bytes of a memory quantity ("1Gi", "512Mi")."""
    units = {"Ki": 1 << 10, "Mi": 1 << 20, "Gi": 1 << 30}
    for unit, factor in units.items():
        if text.endswith(unit):
            return int(text[:-2]) * factor
    return int(text)


class Manifests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.objects = {}
        for path in sorted(glob.glob(os.path.join(FOLDER, "*.yaml"))):
            with open(path) as file:
                for document in yaml.safe_load_all(file):
                    cls.objects[document["kind"]] = document

    def test_each_kind_once_with_its_api_version_and_name(self):
        self.assertEqual(sorted(self.objects), sorted(KINDS))
        for kind, document in self.objects.items():
            self.assertEqual(document["apiVersion"], KINDS[kind], kind)
            self.assertEqual(document["metadata"]["name"], "vistrello-server", kind)

    def test_the_selectors_name_the_deployments_pods(self):
        deployment = self.objects["Deployment"]["spec"]
        self.assertEqual(deployment["selector"]["matchLabels"], LABELS)
        self.assertEqual(deployment["template"]["metadata"]["labels"], LABELS)
        self.assertEqual(self.objects["Service"]["spec"]["selector"], LABELS)
        self.assertEqual(self.objects["PodDisruptionBudget"]["spec"]["selector"]["matchLabels"],
                         LABELS)
        self.assertEqual(self.objects["NetworkPolicy"]["spec"]["podSelector"]["matchLabels"],
                         LABELS)
        target = self.objects["HorizontalPodAutoscaler"]["spec"]["scaleTargetRef"]
        self.assertEqual((target["kind"], target["name"]), ("Deployment", "vistrello-server"))

    def test_the_container_is_the_sandbox_and_locked_down(self):
        pod = self.objects["Deployment"]["spec"]["template"]["spec"]
        (container,) = pod["containers"]
        arguments = container["args"]
        self.assertEqual(arguments[arguments.index("--sandbox") + 1], "container")
        self.assertEqual(arguments[arguments.index("--listen") + 1], "0.0.0.0:8080")
        self.assertTrue(pod["securityContext"]["runAsNonRoot"])
        self.assertNotEqual(pod["securityContext"]["runAsUser"], 0)
        self.assertFalse(pod["automountServiceAccountToken"])
        security = container["securityContext"]
        self.assertEqual((security["allowPrivilegeEscalation"], security["readOnlyRootFilesystem"],
                          security["capabilities"]["drop"]), (False, True, ["ALL"]))
        volumes = {volume["name"]: volume for volume in pod["volumes"]}
        for mount in container["volumeMounts"]:
            self.assertIn("sizeLimit", volumes[mount["name"]]["emptyDir"], mount)
        self.assertEqual(sorted(mount["mountPath"] for mount in container["volumeMounts"]),
                         ["/scratch", "/tmp"])

    def test_probes_grace_and_resources_fit_the_server(self):
        pod = self.objects["Deployment"]["spec"]["template"]["spec"]
        (container,) = pod["containers"]
        self.assertEqual(container["livenessProbe"]["httpGet"]["path"], "/health")
        self.assertEqual(container["readinessProbe"]["httpGet"]["path"], "/ready")
        ports = {port["name"]: port["containerPort"] for port in container["ports"]}
        self.assertEqual(ports, {"http": 8080})
        pause = int(container["lifecycle"]["preStop"]["exec"]["command"][-1])
        arguments = container["args"]
        grace = int(arguments[arguments.index("--grace") + 1])
        self.assertGreater(pod["terminationGracePeriodSeconds"], pause + grace)
        resources = container["resources"]
        # Two converters for two processors, each office bounded to 1 GiB of data.
        self.assertEqual(resources["limits"]["cpu"], "2")
        self.assertEqual(arguments[arguments.index("--max-memory") + 1], "1G")
        self.assertGreaterEqual(quantity(resources["limits"]["memory"]), 2 * (1 << 30))
        self.assertLessEqual(quantity(resources["requests"]["memory"]),
                             quantity(resources["limits"]["memory"]))
        self.assertEqual(self.objects["Service"]["spec"]["ports"][0]["targetPort"], "http")

    def test_nothing_leaves_a_replica_and_only_its_port_comes_in(self):
        policy = self.objects["NetworkPolicy"]["spec"]
        self.assertEqual(sorted(policy["policyTypes"]), ["Egress", "Ingress"])
        self.assertEqual(policy["egress"], [])
        (ingress,) = policy["ingress"]
        self.assertEqual(ingress["ports"], [{"protocol": "TCP", "port": 8080}])
        self.assertNotIn("from", ingress)


if __name__ == "__main__":
    unittest.main(verbosity=2)
