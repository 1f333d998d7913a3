// Fault vectors of the port test images. They replace the port's weak
// endless loops: a fault that a test announced with PortExpectFault is
// counted per vector and the faulting instruction skipped; any other fault
// ends the image as a failure at once instead of at the guard time-out.
#ifndef PORT_FAULTS_H
#define PORT_FAULTS_H

enum PortFaultVector { PORT_HARD_FAULT, PORT_BUS_FAULT, PORT_FAULT_VECTORS };

// The next fault is expected: count it and go on after the faulting instruction.
void PortExpectFault(void);

// How many expected faults arrived through the vector.
int PortFaultsTaken(PortFaultVector vector);

#endif
